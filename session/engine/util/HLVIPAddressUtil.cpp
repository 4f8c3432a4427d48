/*
 * Finds this computer's addresses in two ways: from the list of local network interfaces, and by
 * asking the web back end which address it sees. externalIPAddress tries the web lookup first and
 * turns to the local list only when that gives nothing, while lookUpExternalIPAddress hands the
 * failure to its caller as an empty optional. Nothing is kept between calls, so each lookup sends
 * a request again, and the caller waits for it.
 */
#include "session/engine/util/HLVIPAddressUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "platform/system/Settings.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/util/HLVConnectionUtil.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

std::vector<std::string> HLVIPAddressUtil::getIPAddress() {
  std::vector<std::string> out;
  for (const auto& itf : platform::system::SystemInfo::shared().interfaceAddresses()) {
    if (!itf.isUp || !itf.isIPv4 || itf.name == "lo" || itf.name == "lo0")
      continue;
    out.push_back(itf.address);
  }
  return out;
}

std::vector<std::string> HLVIPAddressUtil::getIP4Add() {
  return filterIpV4Address(getIPAddress());
}

std::vector<std::string> HLVIPAddressUtil::filterIpV4Address(
    const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) {
    // all_of is true for an empty text, so it is the count of three dots that rejects "".
    bool digitsAndDots =
        std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (digitsAndDots && std::count(a.begin(), a.end(), '.') == 3 && a != "127.0.0.1") {
      out.push_back(a);
    }
  }
  return out;
}

std::string HLVIPAddressUtil::externalIPAddress() {
  if (auto found = lookUpExternalIPAddress())
    return *found;
  return localFallbackAddress();
}

std::string HLVIPAddressUtil::localFallbackAddress() {
  std::vector<std::string> local = getIP4Add();
  return local.empty() ? "192.168.1.1" : local.front();
}

std::optional<std::string> HLVIPAddressUtil::lookUpExternalIPAddress() {
  platform::http::Request request;
  request.url = platform::Settings::originJsp() + "/hlvnew/getRemoteIP";
  request.headers.emplace_back("User-Agent", HLVConnectionUtil::userAgent());
  request.timeout = std::chrono::seconds(5);
  // A failed request, a body that is not JSON and an answer without a usable "remoteIp" each use
  // up one attempt, and the next follows without a pause. Only the failed request leaves no log
  // entry here.
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform::http::Response response = platform::http::Client::shared().perform(request);
    if (!response.ok)
      continue;
    nlohmann::json answer;
    // parse throws on malformed text such as an HTML page; catching it here turns that into a
    // failed attempt instead of an exception in the caller.
    try {
      answer = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error& e) {
      HLVLogger::instance().logString(std::string("Response for getRemoteIP:") + e.what());
      continue;
    }
    // Only text counts as an address; anything else is treated like a missing key.
    if (answer.is_object() && answer.contains("remoteIp") && answer["remoteIp"].is_string()) {
      return answer["remoteIp"].get<std::string>();
    }
    std::fprintf(stderr, "Failed to GET IP getRemoteIP\n");
    HLVLogger::instance().logString("HalvaneHelper : Failed to GET IP getRemoteIP");
  }
  return std::nullopt;
}

}  // namespace session
