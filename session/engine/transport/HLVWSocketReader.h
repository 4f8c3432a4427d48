#pragma once
// The relay transport: every read call consumes one binary WebSocket message and every
// write call sends one. The link itself belongs to its connection maker, which closes it.
#include <memory>

#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/transport/WebSocketInterface.h"

namespace session {

class HLVWSocketReader : public HLVSocketReader {
 public:
  // initReaderWithSocket with the relay link's interface.
  explicit HLVWSocketReader(std::shared_ptr<WebSocketInterface> wsInterface);
  ~HLVWSocketReader() override;

  using HLVSocketReader::writeExact;

  // Bytes copied (at most count), 0 on failure, -1 for the relay's error text.
  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool secApplied) override;
  // Payload bytes written; 0 or -1 on failure.
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t count, bool secApplied) override;
  // Reads then wait 60 seconds for 30, 20 seconds for any other value.
  bool setSocketTimeOut(int seconds) override;
  // Does nothing: the relay link is closed by its connection maker.
  void closeSocket() override {}
  // Marks the relay link closing and shuts its socket down (stopWSSConnection): a read or
  // write blocked on it returns, and the maker's reset later releases it.
  void shutdownLink() override;
  // The bytes of the relay's current connection handed to TLS so far.
  std::uint64_t bytesMoved() const override;

  const std::shared_ptr<WebSocketInterface>& wsInterface() const { return wsInterface_; }

 private:
  std::shared_ptr<WebSocketInterface> wsInterface_;
};

}  // namespace session
