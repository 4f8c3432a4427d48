// The web back end's answer with the object-store credentials: any bytes give either all
// five values of a "code" 200 answer or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/features/recording/HLVBucketAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (const auto c = session::parseBucketAnswer(body)) {
    // Whatever came in, the values are whole strings of the answer.
    const std::size_t total = c->awsBucketId.size() + c->awsIdentityId.size() +
                              c->awsAccessKey.size() + c->awsSecretKey.size() +
                              c->awsRegion.size();
    if (total > size)
      std::abort();
  }
  return 0;
}
