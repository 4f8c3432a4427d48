#pragma once
// The base of every message the viewer sends during a session, and itself the pointer
// message. An event holds the session reader it writes to and writes itself whole in
// sendEvent; only the send queue calls sendEvent.
#include <cstdint>
#include <memory>
#include <mutex>

#include "session/engine/transport/HLVSocketReader.h"

namespace session {

// A pointer position in host pixels.
struct HLVPoint {
  double x = 0;
  double y = 0;
  bool operator==(const HLVPoint&) const = default;
};

class HLVIOEvent {
 public:
  static constexpr std::uint8_t kPointerType = 5;

  // initWithButton:location:readerNwriter:
  HLVIOEvent(std::int32_t button, HLVPoint location, std::shared_ptr<HLVSocketReader> reader);
  // initWithreaderNwriter:
  explicit HLVIOEvent(std::shared_ptr<HLVSocketReader> reader);
  virtual ~HLVIOEvent();
  HLVIOEvent(const HLVIOEvent&) = delete;
  HLVIOEvent& operator=(const HLVIOEvent&) = delete;

  // Writes the message; reports nothing (a broken link shows up in the message loop).
  // Every implementation holds the reader's messageLock() for the whole message so that
  // writers outside the queue never land between its parts.
  virtual void sendEvent();

  std::int32_t eventButton() const { return eventButton_; }
  void setEventButton(std::int32_t button) { eventButton_ = button; }
  HLVPoint eventLocation() const { return eventLocation_; }
  void setEventLocation(HLVPoint location) { eventLocation_ = location; }
  const std::shared_ptr<HLVSocketReader>& readerNwriter() const { return readerNwriter_; }
  void setReaderNwriter(std::shared_ptr<HLVSocketReader> reader) {
    readerNwriter_ = std::move(reader);
  }

  // A host coordinate as the 16-bit wire field: truncated toward zero, held to 0..65535
  // (a drag can carry the pointer outside the host's screen).
  static std::uint16_t wireCoordinate(double value);

 protected:
  // Runs write(reader) with the reader's message lock held throughout; nothing without a
  // reader.
  template <class Write>
  void writeMessage(Write&& write) const {
    HLVSocketReader* writer = readerNwriter_.get();
    if (writer == nullptr)
      return;
    std::lock_guard lock(writer->messageLock());
    write(*writer);
  }

 private:
  std::int32_t eventButton_ = 0;
  HLVPoint eventLocation_;
  std::shared_ptr<HLVSocketReader> readerNwriter_;
};

}  // namespace session
