#pragma once
// The account's object-store credentials as the web back end answers them.
#include <optional>
#include <string>

namespace session {

struct HLVUploadCredentials {
  std::string awsBucketId, awsIdentityId, awsAccessKey, awsSecretKey, awsRegion;
  bool empty() const {
    return awsBucketId.empty() || awsAccessKey.empty() || awsSecretKey.empty() ||
           awsRegion.empty();
  }
};

// The five values of a "code" 200 answer; nullopt for an answer of any other shape or type.
std::optional<HLVUploadCredentials> parseBucketAnswer(const std::string& body);

}  // namespace session
