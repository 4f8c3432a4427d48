#pragma once
// Credential encryption of the sign-in and the keyed digest of instant access. Every
// byte of the scramble and the cipher is a contract with the back end, which reverses
// both.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

class HLVEncrypt {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr int kEncrypt = 0;
  static constexpr int kDecrypt = 1;

  // The scramble: pad to whole groups of four characters with "#", rotate each group
  // right by one, prefix the pad count and the ten-digit length, Base64 the result.
  // Nothing for bytes that are not UTF-8: a credential is scrambled as it is or not at all.
  static std::optional<std::string> swap(std::string_view text);
  // AES-256-CBC with PKCS#7 padding; the vector text is cut or "0"-padded to 16
  // characters. No result when the key is not exactly 32 bytes.
  static std::optional<Bytes> crypt(std::string_view text,
                                    std::string_view key,
                                    std::string_view vectorKey,
                                    int operation);
  static std::optional<Bytes> crypt(const Bytes& data,
                                    const Bytes& key,
                                    const Bytes& iv,
                                    int operation);

  // One credential, scrambled and encrypted with the credential key and this machine's
  // stored hardware address as the vector (the empty text when there is none). The fixed
  // vector is the back end's contract.
  std::optional<std::string> encrypt(std::string_view text) const;
  // The same with the vector text given.
  static std::optional<std::string> encrypt(std::string_view text, std::string_view vectorText);

  // Where encrypt() finds the stored hardware address. By default the "uniqueId" of the
  // shared user-preference manager; nothing restores that default.
  using VectorSource = std::function<std::optional<std::string>()>;
  static void setVectorSource(VectorSource source);
};

// HMAC-SHA256 of the message keyed by the key's UTF-8 bytes, as Base64 (44 characters).
std::string sha256(std::string_view message, std::string_view key);

}  // namespace viewer
