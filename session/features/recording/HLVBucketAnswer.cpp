/*
 * Turns the web back end's JSON answer into upload credentials, or into nothing. The checks run
 * from the outside in: an object, its code, its message, then the five strings, and the first one
 * that does not fit ends the parse, so a caller never gets a half-filled result.
 */
#include "session/features/recording/HLVBucketAnswer.h"

#include <nlohmann/json.hpp>

namespace session {

std::optional<HLVUploadCredentials> parseBucketAnswer(const std::string& body) {
  // With exceptions off, malformed text gives a discarded value, which the is_object test turns
  // away.
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object())
    return std::nullopt;
  const auto code = answer.find("code");
  if (code == answer.end() || !code->is_number_integer() || code->get<long long>() != 200)
    return std::nullopt;
  const auto message = answer.find("message");
  if (message == answer.end() || !message->is_object())
    return std::nullopt;
  HLVUploadCredentials c;
  const std::pair<const char*, std::string*> fields[] = {{"identityId", &c.awsIdentityId},
                                                         {"bucketId", &c.awsBucketId},
                                                         {"accessKeyId", &c.awsAccessKey},
                                                         {"secretAccessKey", &c.awsSecretKey},
                                                         {"region", &c.awsRegion}};
  for (const auto& [key, member] : fields) {
    const auto it = message->find(key);
    if (it == message->end() || !it->is_string())
      return std::nullopt;
    *member = it->get<std::string>();
  }
  return c;
}

}  // namespace session
