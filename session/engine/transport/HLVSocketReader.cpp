#include "session/engine/transport/HLVSocketReader.h"

namespace session {

std::int32_t HLVSocketReader::writeExact(const std::uint8_t* data,
                                         const std::uint8_t* type,
                                         std::int32_t count,
                                         bool secApplied) {
  if (type == nullptr)
    return 0;
  // The host reads the type byte and the message as one unit: nothing may come between.
  std::lock_guard lock(messageLock_);
  const std::uint8_t typeByte = *type;  // read before the first write: data may alias it
  writeExact(&typeByte, 1, secApplied);
  return writeExact(data, count, secApplied);
}

}  // namespace session
