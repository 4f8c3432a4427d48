#pragma once
// Clipboard content (or a list of copied files) from this computer for the host.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

class HLVCopyPasteEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kContentType = 'p';
  static constexpr std::uint8_t kFileListType = '#';
  static constexpr std::uint8_t kLongFormMarker = 0xCC;
  // The most the host takes in one message.
  static constexpr std::size_t kMaxPayload = 999999;
  // Part of an over-long compressed text that is re-packed for a Linux host.
  static constexpr std::size_t kLinuxRepackPrefix = 888888;

  // initWithReader:copyData:pasteboardType:CPEnabled:setIsFile:
  HLVCopyPasteEvent(std::shared_ptr<HLVSocketReader> reader,
                    std::vector<std::uint8_t> copyData,
                    std::int32_t pasteboardType,
                    bool CPEnabled,
                    bool isFile);

  const std::vector<std::uint8_t>& copyData() const { return copyData_; }
  std::int32_t pasteboardType() const { return pasteboardType_; }
  bool CPEnabled() const { return CPEnabled_; }
  bool isFile() const { return isFile_; }

  // Writes one clipboard message when the user may copy to this host and the payload fits
  // (see payloadForHost); a failed body write shows the clipboard-transfer banner.
  void sendEvent() override;

  // The bytes to send to a host of the given OS code for this event's data and type code,
  // or nullopt when nothing is to be sent: empty payloads, and payloads over kMaxPayload
  // except text-like ones (type codes 0, 4000, 4003), which are cut to kMaxPayload, or for
  // a Linux host re-packed from their first kLinuxRepackPrefix bytes.
  std::optional<std::vector<std::uint8_t>> payloadForHost(const std::string& osOfHost) const;

  // Whether web launches are barred from copying to the host (the application delegate's
  // appLauncherFTDisabled). Unset: not barred. nullptr restores that.
  static void setAppLauncherFTDisabledCheck(std::function<bool()> check);

 private:
  bool contentCopyAllowed() const;

  std::vector<std::uint8_t> copyData_;
  std::int32_t pasteboardType_;
  bool CPEnabled_;
  bool isFile_;
};

}  // namespace session
