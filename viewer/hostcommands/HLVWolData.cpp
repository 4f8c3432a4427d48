/*
 * Splits a computer's description at its bars and reads from it the kind of wake, the address for
 * the tool and the mediators. The address reader keeps empty fields so that positions hold, while
 * the mediator test drops them, so one description can be numbered in two ways.
 */
#include "viewer/hostcommands/HLVWolData.h"

namespace viewer::hostcommands {

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool colonPairs(std::string_view s) {
  if (s.size() != 17)
    return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The colons of six pairs stand at indexes 2, 5, 8, 11 and 14.
    if (i % 3 == 2) {
      if (s[i] != ':')
        return false;
    } else if (!isHex(s[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

HLVWakeKind wakeKind(const std::optional<std::string>& wol) {
  // Only the first character counts, so "12|x" is a mediator description too.
  if (wol && wol->starts_with("1"))
    return HLVWakeKind::mediator;
  if (wol && wol->starts_with("2"))
    return HLVWakeKind::remoteIp;
  return HLVWakeKind::other;
}

std::vector<std::string> wolFields(std::string_view wol, bool keepEmpty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto bar = wol.find('|', start);
    const auto field = wol.substr(start, bar == std::string_view::npos ? wol.npos : bar - start);
    if (keepEmpty || !field.empty())
      out.emplace_back(field);
    // The last field is added before this return, so text without a bar gives one field.
    if (bar == std::string_view::npos)
      return out;
    start = bar + 1;
  }
}

HLVWolArgument wolMacArgument(const std::optional<std::string>& wolData) {
  if (!wolData)
    return {std::nullopt, "no description"};
  const auto fields = wolFields(*wolData, true);
  if (fields.size() < 2)
    return {std::nullopt, "no hardware address"};
  const std::string& address = fields[1];
  if (colonPairs(address))
    return {address, ""};
  // Seventeen characters were handled above; of the other lengths only twelve can be an address.
  if (address.size() == 12) {
    bool hex = true;
    for (const char c : address)
      hex = hex && isHex(c);
    if (hex) {
      std::string mac;
      for (std::size_t i = 0; i < 12; i += 2) {
        if (i)
          mac += ':';
        mac += address.substr(i, 2);
      }
      return {mac, ""};
    }
  }
  return {std::nullopt, "not a hardware address"};
}

bool isMediator(const std::optional<std::string>& wol, const std::optional<std::string>& id) {
  if (!wol)
    return false;
  const auto fields = wolFields(*wol, false);
  if (fields.size() <= 2)
    return false;
  for (std::size_t i = 2; i < fields.size(); ++i)
    if (id && fields[i] == *id)
      return true;
  return false;
}

}  // namespace viewer::hostcommands
