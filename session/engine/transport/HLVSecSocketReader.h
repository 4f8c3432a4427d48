#pragma once
// The LAN transport: exact-length reads and writes on a connected TCP descriptor.
#include <chrono>
#include <cstddef>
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
  // Sends all count bytes: count, or 0 on failure (never a broken-pipe signal), which
  // includes a host that has taken nothing for sendTimeOut.
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t count, bool secApplied) override;
  // The descriptor's receive time-out in whole seconds; false without a descriptor or when
  // the system refuses.
  bool setSocketTimeOut(int seconds) override;
  // Shuts the link down in both directions and closes it; socketFD becomes -1.
  void closeSocket() override;
  // Shuts the link down in both directions; the descriptor stays open until closed.
  void shutdownLink() override;

  // The descriptor's send time-out; every reader sets it to sendTimeOut when made.
  bool setSendTimeOut(std::chrono::milliseconds limit);

  static constexpr std::chrono::seconds waitAfterEmptyRead{4};
  // A send that moves nothing for this long fails: the host no longer reads, and a writer
  // blocked for good would hold up the send queue and whoever joins it.
  static constexpr std::chrono::seconds sendTimeOut{20};
  // The most one send call is given, so that bytesMoved() follows a long message.
  static constexpr std::size_t kSendPiece = 64 * 1024;

 private:
  // SO_RCVTIMEO or SO_SNDTIMEO on the link's socket.
  bool setTimeOut(int option, std::chrono::milliseconds limit);
  std::shared_ptr<HLVDescriptor> descriptor_;
};

}  // namespace session
