/*
 * Checks the sign-in scramble, the cipher and the keyed digest against fixed texts and two
 * independent tools, the openssl command line and Python's hmac module. The scramble is pinned by
 * a table of its own, because the cipher test takes swap()'s output as the plain text it hands to
 * openssl. Both tools have to be installed for their tests to pass. The vector source is shared by
 * all HLVEncrypt objects, so a test that sets one puts the default back with nullptr before it
 * ends.
 */
#include "viewer/core/HLVEncrypt.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fstream>

#include "platform/system/Paths.h"
#include "platform/system/Process.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/PrefTestSupport.h"

namespace viewer {
namespace {

std::string hex(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex().toStdString();
}

// Qt's decoder skips characters outside the Base64 alphabet by default, so a match after decoding
// does not prove the exact encoded text; the scramble test therefore also compares two results
// undecoded.
std::string fromBase64(const std::string& b64) {
  return QByteArray::fromBase64(QByteArray::fromStdString(b64)).toStdString();
}

// The same encryption done by the openssl command-line tool.
std::string opensslEncrypt(const std::string& plain,
                           const std::string& key,
                           const std::string& iv) {
  std::string out;
  platform::system::Process::Options options;
  options.stdinData = plain;
  // The scrambled text goes in on standard input. openssl's -K and -iv take hex and use it as
  // given, with no key derivation or salt, and -A keeps the Base64 on one line.
  const auto status = platform::system::Process::run(
      {"openssl", "enc", "-aes-256-cbc", "-K", hex(key), "-iv", hex(iv), "-base64", "-A"}, options,
      &out);
  EXPECT_EQ(status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// HMAC-SHA256 by Python's hmac module, message and key handed over as hex.
std::string pythonHmac(const std::string& message, const std::string& key) {
  std::string out;
  // hmac.new takes the key first, so argv[2] is the key and argv[1] the message. An empty message
  // arrives as an empty argument, which fromhex turns into no bytes.
  const auto status = platform::system::Process::run(
      {halvane::test::kPython, "-c",
       "import hmac,hashlib,base64,sys;"
       "print(base64.b64encode(hmac.new(bytes.fromhex(sys.argv[2]),bytes.fromhex(sys.argv[1]),"
       "hashlib.sha256).digest()).decode())",
       hex(message), hex(key)},
      {}, &out);
  EXPECT_EQ(status, 0);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

const std::string kCombinedE = "e\xCC\x81";  // e + combining acute: one character
const std::string kThumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone: one

// Traced for "abcdef": two "#" make it "abcdef##", the groups turn into "dabc" and "#ef#", and the
// prefix is pad count 2 with length 0000000006. The length is that of the text before padding. The
// empty text has no groups, which leaves the eleven zeros of the prefix.
TEST(HLVEncryptSwap, ScramblesByCharacters) {
  struct Case {
    std::string in;
    std::string scrambled;
  } cases[] = {
      {"", "00000000000"},
      {"abc", "10000000003#abc"},
      {"abcd", "00000000004dabc"},
      {"abcdef", "20000000006dabc#ef#"},
      {kCombinedE, "30000000001#" + kCombinedE + "##"},
      {kThumb + "ab", "10000000003#" + kThumb + "ab"},
      {std::string(37, 'x'), "30000000037" + std::string(36, 'x') + "#x##"},
  };
  for (const Case& c : cases) {
    const auto got = HLVEncrypt::swap(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(fromBase64(*got), c.scrambled) << c.in;
  }
  EXPECT_EQ(HLVEncrypt::swap(""), "MDAwMDAwMDAwMDA=");
  EXPECT_EQ(HLVEncrypt::swap("abc"), "MTAwMDAwMDAwMDMjYWJj");
  // 0xFF occurs in no UTF-8 text, so there is no result, not a partly scrambled one.
  EXPECT_FALSE(HLVEncrypt::swap("ab\xFF"));
}

TEST(HLVEncryptCrypt, MatchesOpensslForEveryCredentialAndVectorForm) {
  const std::string key = HLVConstants::AES_KEY();
  // A key of another length would give every encryption below no result, so the test stops here.
  ASSERT_EQ(key.size(), 32u);
  struct Vector {
    std::string text;
    std::string iv;  // the 16 bytes the cipher gets
  } vectors[] = {
      {"0123456789abcdef", "0123456789abcdef"},   // 16: unchanged
      {"00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5"},  // 17: last character dropped
      {"abc", "abc0000000000000"},                // 3: padded with "0"
      {"", "0000000000000000"},                   // none stored
  };
  // The last credential has 301 characters but 303 bytes, so a length or grouping by bytes would
  // give another cipher text.
  const std::string credentials[] = {"user@example.com", "abcd",
                                     "p@ss w0rd;$(x)",   "caf" + kCombinedE,
                                     kThumb + "pass",    std::string(300, 'k') + "\xE2\x82\xAC"};
  for (const Vector& v : vectors) {
    for (const std::string& credential : credentials) {
      const auto ours = HLVEncrypt::encrypt(credential, v.text);
      ASSERT_TRUE(ours) << credential;
      const std::string scrambled = *HLVEncrypt::swap(credential);
      EXPECT_EQ(*ours, opensslEncrypt(scrambled, key, v.iv)) << credential << " / " << v.text;
    }
  }
}

TEST(HLVEncryptCrypt, BlockSizesAndRoundTrip) {
  const std::string key = HLVConstants::AES_KEY();
  const HLVEncrypt::Bytes k(key.begin(), key.end());
  const HLVEncrypt::Bytes iv(16, '0');
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 32u}) {
    const HLVEncrypt::Bytes plain(n, 'a');
    const auto cipher = HLVEncrypt::crypt(plain, k, iv, HLVEncrypt::kEncrypt);
    ASSERT_TRUE(cipher);
    // PKCS#7 adds 1 to 16 bytes, a whole block when the text already fills one: 15 bytes give 16,
    // 16 give 32, 32 give 48.
    EXPECT_EQ(cipher->size(), 16 * (n / 16 + 1)) << n;
    EXPECT_EQ(HLVEncrypt::crypt(*cipher, k, iv, HLVEncrypt::kDecrypt), plain) << n;
  }
}

TEST(HLVEncryptCrypt, KeyThatIsNotThirtyTwoBytesGivesNoResult) {
  for (std::size_t n : {0u, 16u, 31u, 33u, 64u}) {
    EXPECT_FALSE(HLVEncrypt::crypt("text", std::string(n, 'k'), "", HLVEncrypt::kEncrypt)) << n;
  }
  EXPECT_TRUE(HLVEncrypt::crypt("text", std::string(32, 'k'), "", HLVEncrypt::kEncrypt));
}

TEST(HLVEncryptCrypt, EncryptReadsTheStoredHardwareAddress) {
  HLVEncrypt::setVectorSource([] { return std::optional<std::string>("00:1a:2b:3c:4d:5e"); });
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", "00:1a:2b:3c:4d:5e"));
  // Differs within the first 16 characters: another text. Only the 17th: the same.
  EXPECT_NE(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", "00:1a:2b:3c:4d:6e"));
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", "00:1a:2b:3c:4d:5f"));
  HLVEncrypt::setVectorSource([] { return std::optional<std::string>(); });
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", ""));
  HLVEncrypt::setVectorSource(nullptr);
}

// Without a source of its own, encrypt() takes the vector from the shared preference
// file's "uniqueId".
TEST(HLVEncryptCrypt, DefaultVectorIsTheStoredUniqueId) {
  halvane::test::ScopedRoot root;
  HLVUserPrefManager::resetSharedForTests();
  const std::string path = platform::Paths::resolve(HLVUserPrefManager::kUserPrefPlist);

  // No file yet, then a file without the field: the empty vector.
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", ""));
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", ""));

  // Written through a second manager object, so encrypt() has to pick up the file's change
  // although the shared manager has already been asked for it.
  ASSERT_TRUE(HLVUserPrefManager(path).setMachineId("00:1a:2b:3c:4d:5e"));
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", "00:1a:2b:3c:4d:5e"));
  EXPECT_NE(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", ""));

  // A source set for a while, then the default back.
  HLVEncrypt::setVectorSource([] { return std::optional<std::string>("ff:ff:ff:ff:ff:ff"); });
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", "ff:ff:ff:ff:ff:ff"));
  HLVEncrypt::setVectorSource(nullptr);
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", "00:1a:2b:3c:4d:5e"));

  // A file that is no property list: the empty vector, and a log line.
  { std::ofstream(path, std::ios::trunc) << "not a property list"; }
  const test::LogListener log;
  EXPECT_EQ(HLVEncrypt().encrypt("abc"), HLVEncrypt::encrypt("abc", ""));
  EXPECT_TRUE(log.saw("not a property list"));
  HLVUserPrefManager::resetSharedForTests();
}

TEST(Sha256, MatchesPythonHmac) {
  const std::string key = HLVConstants::InstantAccess::instantAccessKey();
  // 64 bytes is the block size of SHA-256, so HMAC uses this key as it is, neither zero-padded nor
  // hashed first.
  ASSERT_EQ(key.size(), 64u);
  for (const std::string& message :
       {std::string(), std::string("abc"), "caf" + kCombinedE, std::string(1000, 'm') + kThumb}) {
    const std::string ours = sha256(message, key);
    // The digest's 32 bytes are ten groups of three and two left over: 11 times 4 characters, the
    // last one "=".
    EXPECT_EQ(ours.size(), 44u);
    EXPECT_EQ(ours.back(), '=');
    EXPECT_EQ(ours, pythonHmac(message, key)) << message;
  }
  EXPECT_NE(sha256("abc", key), sha256("abc", "other key"));
}

}  // namespace
}  // namespace viewer
