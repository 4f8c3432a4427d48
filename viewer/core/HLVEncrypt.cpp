/*
 * Scrambles and encrypts texts, and makes keyed digests. encrypt sends the text through swap,
 * which reorders and base64-encodes it, then through crypt, which is AES-256 in CBC mode with the
 * key from AES_KEY(), and base64-encodes the result. The vector text comes from the caller or from
 * a source shared by the whole process, by default the stored hardware address. A failed step
 * gives nullopt, which encrypt passes on.
 */
#include "viewer/core/HLVEncrypt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/text/Characters.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer {

namespace {

// The hardware address written to the user preferences at start-up; nothing when the
// file cannot be read or holds none.
std::optional<std::string> storedHardwareAddress() {
  return HLVUserPrefManager::shared().machineId();
}

// Guards gVectorSource, which tests or other threads may replace while encrypt reads it.
std::mutex gSourceMutex;
HLVEncrypt::VectorSource gVectorSource = storedHardwareAddress;

std::string base64(const std::uint8_t* data, std::size_t size) {
  // Four characters for every three bytes begun: 16 bytes give 24, 32 give 44. EVP_EncodeBlock
  // also writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// Rotates each group of four characters so that the last comes first, after a head with the
// padding count and the length in ten digits. "abcde" has 5 characters and gets 3 "#": the groups
// become "dabc" and "#e##", and "30000000005dabc#e##" is then base64-encoded. The head lets a
// reader drop the padding again.
std::optional<std::string> HLVEncrypt::swap(std::string_view text) {
  // Counts whole characters, not bytes, so one of several bytes is never torn apart by the
  // reordering.
  std::vector<std::string_view> chars = platform::text::graphemes(text);
  const std::size_t n = chars.size();
  const std::size_t pad = n % 4 == 0 ? 0 : 4 - n % 4;
  for (std::size_t i = 0; i < pad; ++i)
    chars.emplace_back("#");
  std::string groups;
  for (std::size_t g = 0; g < chars.size(); g += 4) {
    groups += chars[g + 3];
    groups += chars[g];
    groups += chars[g + 1];
    groups += chars[g + 2];
  }
  char head[32];
  std::snprintf(head, sizeof head, "%zu%010zu", pad, n);
  return base64EncodedString(std::string(head) + groups);
}

std::optional<HLVEncrypt::Bytes> HLVEncrypt::crypt(std::string_view text,
                                                   std::string_view key,
                                                   std::string_view vectorKey,
                                                   int operation) {
  // The vector is 16 characters: longer texts are cut, shorter ones padded with "0".
  const std::vector<std::string_view> vchars = platform::text::graphemes(vectorKey);
  std::string vector;
  // Non-ASCII characters can make this longer than 16 bytes; the cipher reads the first 16. An
  // empty text gives sixteen "0".
  for (std::size_t i = 0; i < 16; ++i)
    vector += i < vchars.size() ? vchars[i] : std::string_view("0");
  return crypt(Bytes(text.begin(), text.end()), Bytes(key.begin(), key.end()),
               Bytes(vector.begin(), vector.end()), operation);
}

std::optional<HLVEncrypt::Bytes> HLVEncrypt::crypt(const Bytes& data,
                                                   const Bytes& key,
                                                   const Bytes& iv,
                                                   int operation) {
  // The cipher is always told the key is 32 bytes; any other length would read past a
  // shorter key or silently ignore part of a longer one.
  if (key.size() != 32 || iv.size() < 16 || (operation != kEncrypt && operation != kDecrypt)) {
    debugPrint("Error: Failed to crypt data. Status -4300");
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx)
    return std::nullopt;
  // Padding adds 1 to 16 bytes, so 32 bytes of input become 48 and the extra block is always
  // enough.
  Bytes out(data.size() + 16);
  int written = 0, final = 0;
  // The steps run in this order and stop at the first failure. The last one writes behind what the
  // update wrote, so it needs `written`. When decrypting, it also fails if the padding does not
  // fit, as with most wrong keys.
  const bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                                    operation == kEncrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                                   static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final) == 1;
  if (!ok) {
    debugPrint("Error: Failed to crypt data. Status -4304");
    return std::nullopt;
  }
  // Cuts the buffer to the bytes really written; decrypting gives fewer than went in.
  out.resize(static_cast<std::size_t>(written + final));
  return out;
}

std::optional<std::string> HLVEncrypt::encrypt(std::string_view text, std::string_view vectorText) {
  const std::optional<std::string> scrambled = swap(text);
  if (!scrambled)
    return std::nullopt;
  const std::optional<Bytes> cipher =
      crypt(*scrambled, HLVConstants::AES_KEY(), vectorText, kEncrypt);
  if (!cipher)
    return std::nullopt;
  return base64(cipher->data(), cipher->size());
}

std::optional<std::string> HLVEncrypt::encrypt(std::string_view text) const {
  VectorSource source;
  {
    std::lock_guard lock(gSourceMutex);
    // Copied so that the source is called without the lock. It may then take its time, or call
    // setVectorSource itself, without a deadlock.
    source = gVectorSource;
  }
  // Without an address the vector text is empty, which crypt pads to sixteen "0".
  return encrypt(text, source().value_or(""));
}

void HLVEncrypt::setVectorSource(VectorSource source) {
  std::lock_guard lock(gSourceMutex);
  // An empty function brings back the stored hardware address, so the source can be called without
  // a check.
  gVectorSource = source ? std::move(source) : HLVEncrypt::VectorSource(storedHardwareAddress);
}

// Not a plain hash but an HMAC with SHA-256 under `key`, returned as 44 base64 characters. A plain
// SHA-256 of the message gives a different result.
std::string sha256(std::string_view message, std::string_view key) {
  unsigned char digest[32] = {};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return base64(digest, sizeof digest);
}

}  // namespace viewer
