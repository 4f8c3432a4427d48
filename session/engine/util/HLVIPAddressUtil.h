#pragma once
// This computer's addresses: the local IPv4 addresses and the public address as the web
// back end sees it.
#include <optional>
#include <string>
#include <vector>

namespace session {

class HLVIPAddressUtil {
 public:
  // GET "/hlvnew/getRemoteIP" on the JSP origin (5 s, at most two attempts): the answer's
  // "remoteIp"; otherwise the first local IPv4 address, or "192.168.1.1" when there is none.
  static std::string externalIPAddress();
  // The same lookup, nothing when it failed: a caller with an address of its own to fall
  // back on must not take this computer's LAN address for the public one.
  static std::optional<std::string> lookUpExternalIPAddress();
  // What externalIPAddress answers when the lookup fails.
  static std::string localFallbackAddress();
  // The IPv4 addresses of the interfaces that are up, in interface order, except the
  // loopback interface ("lo", or "lo0").
  static std::vector<std::string> getIPAddress();
  // filterIpV4Address(getIPAddress()).
  static std::vector<std::string> getIP4Add();
  // Keeps, in order, texts of digits and exactly three dots, other than "127.0.0.1".
  static std::vector<std::string> filterIpV4Address(const std::vector<std::string>& addresses);
};

}  // namespace session
