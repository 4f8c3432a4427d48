/*
 * Maps the host set-up records to their keys, fills the host entry bodies and turns a registration
 * answer into one of four outcomes. The bodies share findHostDetails as their base, and update and
 * remove each add a single flag. judgeRegistration is a chain of early returns whose order
 * matters: transport, envelope, payload, error number, then token, with each step relying on the
 * ones before it.
 */
#include "viewer/webservice/HLVHostConfigRecords.h"

#include <utility>

#include "viewer/webservice/HLVCoder.h"

namespace viewer {

const record::FieldTable<HLVConfigureClientsRequest>& HLVConfigureClientsRequest::fields() {
  static const auto table = [] {
    using R = HLVConfigureClientsRequest;
    record::FieldTable<R> t;
    t.add("token", &R::token)
        .add("topic_id", &R::topic_id)
        .add("app_pwd", &R::app_pwd)
        .add("id", &R::id)
        .add("os", &R::os)
        .add("host_description", &R::host_description)
        .add("version", &R::version)
        .add("trust_token", &R::trust_token);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVConfigureClientResponse>& HLVConfigureClientResponse::fields() {
  static const auto table = [] {
    using R = HLVConfigureClientResponse;
    record::FieldTable<R> t;
    t.add("access_token", &R::access_token)
        .add("broker_server", &R::broker_server)
        .add("creation_date", &R::creation_date)
        .add("error", &R::error)
        .add("proxy_topic", &R::proxy_topic);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVHostInfoRequest>& HLVHostInfoRequest::fields() {
  static const auto table = [] {
    using R = HLVHostInfoRequest;
    record::FieldTable<R> t;
    t.add("token", &R::token)
        .add("host_description", &R::host_description)
        .add("offline", &R::offline)
        .add("action", &R::action);
    return t;
  }();
  return table;
}

HLVHostInfoRequest HLVHostInfoRequest::update(std::optional<std::string> hostToken,
                                              std::optional<std::string> hostDescription,
                                              bool goingOffline) {
  HLVHostInfoRequest r = findHostDetails(std::move(hostToken), std::move(hostDescription));
  // Zero is set explicitly, so going online still writes the "offline" key; left absent, the key
  // would vanish from the body.
  r.offline = goingOffline ? 1 : 0;
  return r;
}

HLVHostInfoRequest HLVHostInfoRequest::findHostDetails(std::optional<std::string> token,
                                                       std::optional<std::string> hostDescription) {
  HLVHostInfoRequest r;
  r.token = std::move(token);
  r.host_description = std::move(hostDescription);
  return r;
}

HLVHostInfoRequest HLVHostInfoRequest::remove(std::optional<std::string> accountToken,
                                              std::optional<std::string> hostName) {
  // The computer's name travels in host_description, and offline stays absent.
  HLVHostInfoRequest r = findHostDetails(std::move(accountToken), std::move(hostName));
  r.action = 4;
  return r;
}

HLVRegistrationOutcome judgeRegistration(bool transportFailed,
                                         const std::optional<HLVResponse>& envelope) {
  using Kind = HLVRegistrationOutcome::Kind;
  // Must come before the envelope check: a lost connection also leaves the envelope empty and
  // would otherwise log the account out.
  if (transportFailed)
    return {Kind::failed, {}, std::nullopt};
  if (!accepted(envelope))
    return {Kind::loggedOut, {}, std::nullopt};
  const auto payload = HLVCoder().decode<HLVConfigureClientResponse>(envelope->message);
  if (!payload)
    return {Kind::failed, {}, std::nullopt};
  // Tested ahead of the token, so error 1 wins even when an access_token came along, and error 7
  // without a token is nameTaken, not failed. Absent, zero and negative numbers pass on.
  if (payload->error && *payload->error >= 1)
    return {Kind::nameTaken, {}, std::nullopt};
  if (!payload->access_token)
    return {Kind::failed, {}, std::nullopt};
  // A missing proxy_topic does not stop the registration; it is handed on as absent.
  return {Kind::registered, *payload->access_token, payload->proxy_topic};
}

}  // namespace viewer
