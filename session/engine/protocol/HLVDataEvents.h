#pragma once
// The messages that carry a length and a body: this computer's name, a resolution change,
// the host-information requests and the whiteboard settings.
#include <cstdint>
#include <string>
#include <vector>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

// This computer's name as the host shows it.
class HLVViewerHostNameEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 90;
  static constexpr std::size_t kMaxNameBytes = 100;
  // initEventWithViewerName:onReaderNWriter: (UTF-8 text). A longer name is cut to the
  // last whole character within kMaxNameBytes.
  HLVViewerHostNameEvent(const std::string& name, std::shared_ptr<HLVSocketReader> reader);
  const std::string& name() const { return name_; }
  void sendEvent() override;

 private:
  std::string name_;
};

// Switches a host monitor to another resolution.
class HLVResolutionSendEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 200;
  static constexpr std::size_t kMaxTextBytes = 19;
  // initEventWithResol:onReaderNWriter: with the resolution's stringOfResolution text. The
  // host takes at most kMaxTextBytes; a longer text is not sent (viewer log).
  HLVResolutionSendEvent(std::string resolutionText, std::shared_ptr<HLVSocketReader> reader);
  const std::string& resolutionText() const { return text_; }
  void sendEvent() override;

 private:
  std::string text_;
};

// A host-information request (JSON). Empty data sends nothing.
class HLVRemoteSystemInfoEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 250;
  // initWithData:withReader:
  HLVRemoteSystemInfoEvent(std::vector<std::uint8_t> data, std::shared_ptr<HLVSocketReader> reader);
  const std::vector<std::uint8_t>& data() const { return data_; }
  void sendEvent() override;

 private:
  std::vector<std::uint8_t> data_;
};

// The whiteboard window's settings (JSON). Empty data sends nothing.
class HLVWhiteBoardEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 129;
  // initWithData:withReader:
  HLVWhiteBoardEvent(std::vector<std::uint8_t> data, std::shared_ptr<HLVSocketReader> reader);
  const std::vector<std::uint8_t>& data() const { return data_; }
  void sendEvent() override;

 private:
  std::vector<std::uint8_t> data_;
};

}  // namespace session
