#pragma once
// The LAN transport: exact-length reads and writes on a connected TCP descriptor.
#include <chrono>
#include <memory>

#include "session/engine/transport/HLVDescriptor.h"
#include "session/engine/transport/HLVSocketReader.h"

namespace session {

class HLVSecSocketReader : public HLVSocketReader {
 public:
  // initReaderWithSocket: takes over the descriptor (closed by closeSocket or when the
  // last owner lets go).
  explicit HLVSecSocketReader(int fd);
  // The same, sharing the descriptor with the connection that made it.
  explicit HLVSecSocketReader(std::shared_ptr<HLVDescriptor> descriptor);
  ~HLVSecSocketReader() override;

  using HLVSocketReader::writeExact;

  // Loops until count bytes have arrived: count on success, 0 on failure (bytes that came
  // before the failure stay in the buffer). With the EAGAIN flag on, an empty read waits
  // for readability (waitAfterEmptyRead, 4 s) and reads once more.
  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool secApplied) override;
  // Sends all count bytes: count, or 0 on failure (never a broken-pipe signal).
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t count, bool secApplied) override;
  // The descriptor's receive time-out in whole seconds; false without a descriptor or when
  // the system refuses.
  bool setSocketTimeOut(int seconds) override;
  // Shuts the link down in both directions and closes it; socketFD becomes -1.
  void closeSocket() override;

  static constexpr std::chrono::seconds waitAfterEmptyRead{4};

 private:
  std::shared_ptr<HLVDescriptor> descriptor_;
};

}  // namespace session
