#pragma once
// Setting this Mac up as a host: the registration body and its answer, the body of the
// CGI calls on a host entry with the values each sender puts in, and the reading of the
// registration answer.
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/core/HLVRecord.h"
#include "viewer/webservice/HLVResponse.h"

namespace viewer {

struct HLVConfigureClientsRequest {
  std::optional<std::string> token;
  std::optional<std::string> topic_id;
  std::optional<std::string> app_pwd;
  std::optional<std::string> id;
  std::optional<std::string> os;
  std::optional<std::string> host_description;
  std::optional<std::string> version;
  std::optional<std::string> trust_token;

  static const record::FieldTable<HLVConfigureClientsRequest>& fields();
  bool operator==(const HLVConfigureClientsRequest&) const = default;
};

struct HLVConfigureClientResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> broker_server;
  std::optional<std::string> creation_date;
  std::optional<std::int64_t> error;
  std::optional<std::string> proxy_topic;

  static const record::FieldTable<HLVConfigureClientResponse>& fields();
  bool operator==(const HLVConfigureClientResponse&) const = default;
};

struct HLVHostInfoRequest {
  std::optional<std::string> token;
  std::optional<std::string> host_description;
  std::optional<std::int64_t> offline;
  std::optional<std::int64_t> action;

  static const record::FieldTable<HLVHostInfoRequest>& fields();
  bool operator==(const HLVHostInfoRequest&) const = default;

  // update_host_info: online (offline 0) after set-up, offline 1 when always-on access is
  // switched off.
  static HLVHostInfoRequest update(std::optional<std::string> hostToken,
                                   std::optional<std::string> hostDescription,
                                   bool goingOffline);
  // find_host_details: the details answer's token and description; neither flag.
  static HLVHostInfoRequest findHostDetails(std::optional<std::string> token,
                                            std::optional<std::string> hostDescription);
  // delete_host_info: the account token and the removed computer's host_name; action 4.
  static HLVHostInfoRequest remove(std::optional<std::string> accountToken,
                                   std::optional<std::string> hostName);
};

// What the set-up does with the registration's outcome.
struct HLVRegistrationOutcome {
  enum class Kind {
    failed,     // report failure; the account stays signed in
    loggedOut,  // the back end refused: log out, then report failure
    nameTaken,  // show the computer-name-already-exists error, report failure
    registered  // go on with hostToken and hostProxyTopic
  };
  Kind kind = Kind::failed;
  std::string hostToken;
  std::optional<std::string> hostProxyTopic;
  bool operator==(const HLVRegistrationOutcome&) const = default;
};

// The registration's outcome. transportFailed: no answer arrived at all; envelope: the
// plain envelope when the answer decoded. A transport failure is only a failure; an
// envelope that is missing or not accepted (code 200 and status "OK") logs out; a payload
// with error 1 or more is the name-taken refusal; a payload that does not decode or has
// no access_token is a failure (going on without a host token would register nothing).
HLVRegistrationOutcome judgeRegistration(bool transportFailed,
                                         const std::optional<HLVResponse>& envelope);

}  // namespace viewer
