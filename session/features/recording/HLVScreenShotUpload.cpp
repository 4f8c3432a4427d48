/*
 * Gets a snapshot picture from disk into the account's bucket and tells the web back end about it.
 * A POST with the viewer token and proxy topic brings the credentials, which are kept under
 * mutex_; until they are there, upload logs a skip and sends nothing. The upload then reads the
 * file, signs a PUT with the secret key and sends it, and a 2xx answer leads to the second POST,
 * which names the stored picture. Requests run asynchronously, and their callbacks hold a shared
 * pointer to the object wherever they still need it, so it must already be owned by one when a
 * request starts.
 */
#include "session/features/recording/HLVScreenShotUpload.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "platform/system/Settings.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

void log(const std::string& line) {
  HLVLogger::instanceViewer().logString(line);
}

// Only the values are percent-encoded, so names must be plain form-safe literals. A token "tok
// en+/=" goes out as tok%20en%2B%2F%3D, and "&" is put in front of every pair but the first.
std::string formBody(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty())
      body += '&';
    body += name;
    body += '=';
    body += platform::http::percentEncode(value);
  }
  return body;
}

// The path is appended to the origin as it stands, so callers pass it with its leading slash.
platform::http::Request backEndPost(const std::string& path, std::string body) {
  platform::http::Request request;
  request.method = "POST";
  request.url = platform::Settings::originJsp() + path;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::move(body);
  request.hasBody = true;
  return request;
}

// The "code" of a back-end answer, when the answer is a JSON object with a number there.
std::optional<long long> answerCode(const nlohmann::json& answer) {
  if (!answer.is_object())
    return std::nullopt;
  const auto it = answer.find("code");
  // The type test comes before get, so a "code" of "200" as text or 200.0 yields nullopt rather
  // than a conversion.
  if (it == answer.end() || !it->is_number_integer())
    return std::nullopt;
  return it->get<long long>();
}

// Each level of the key encoded on its own; the slashes stay.
std::string encodeKey(const std::string& key) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = key.find('/', at);
    // On the last level slash is npos, and npos minus at is still larger than what is left, so
    // substr takes the rest. Empty levels survive: "a:b//c" becomes "a%3Ab//c".
    out += platform::http::percentEncode(key.substr(at, slash - at));
    if (slash == std::string::npos)
      return out;
    out += '/';
    at = slash + 1;
  }
}

std::tm localTime(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  // The _r form fills the caller's own struct, so calls on several threads share no static buffer.
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string HLVScreenShotUpload::fileName(std::chrono::system_clock::time_point takenAt,
                                          const std::string& number) {
  const std::tm tm = localTime(takenAt);
  char stamp[32];
  // The stamp takes 15 characters for a four-digit year, such as 20240501_102030, well within the
  // buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  return "Halvane_Connection_" + std::string(stamp) + "_Snapshot_" + number + ".png";
}

bool HLVScreenShotUpload::isUsableWebSessionId(const std::string& id) {
  if (id == "." || id == "..")
    return false;
  // Explicit ASCII ranges keep the answer independent of the locale. A "/" would add a level to
  // the key and is refused, while the empty id skips the loop and passes.
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok)
      return false;
  }
  return true;
}

std::string HLVScreenShotUpload::sha1For(const std::string& text, const std::string& key) {
  // The raw 20-byte digest is encoded, not its hex form, which gives 28 Base64 characters.
  const QByteArray mac = QMessageAuthenticationCode::hash(
      QByteArray::fromStdString(text), QByteArray::fromStdString(key), QCryptographicHash::Sha1);
  return mac.toBase64().toStdString();
}

std::string HLVScreenShotUpload::httpDate(std::chrono::system_clock::time_point at) {
  // Fixed English names are used because strftime would take day and month names from the current
  // locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  // tm_year counts from 1900, so 124 prints as 2024. The time was split by gmtime_r, which is what
  // makes the constant +0000 true.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string HLVScreenShotUpload::objectStoreDomain() {
  const char* v = std::getenv("HALVANE_OBJECT_STORE_DOMAIN");
  // An empty variable counts as unset. The fallback lies under the reserved top-level name
  // "invalid", which does not resolve. The value may carry a port, as in "localhost:8443".
  return v && *v ? v : "amazonaws.invalid";
}

HLVUploadCredentials HLVScreenShotUpload::credentials() const {
  // The copy is made under the lock, so a caller gets one whole set even while an answer on
  // another thread replaces it.
  std::lock_guard lock(mutex_);
  return credentials_;
}

void HLVScreenShotUpload::setCredentials(HLVUploadCredentials c) {
  std::lock_guard lock(mutex_);
  credentials_ = std::move(c);
}

std::string HLVScreenShotUpload::awsUploadedFileName() const {
  std::lock_guard lock(mutex_);
  return awsUploadedFileName_;
}

void HLVScreenShotUpload::fetchBucketIdAndAWSId() {
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  auto request = backEndPost("/hlvnew/api/s3/user/bucket",
                             formBody({{"token", prefs.viewerToken()},
                                       {"proxy_topic", prefs.proxyTopic()}}));
  platform::http::Client::shared().performAsync(request, [self = shared_from_this()](platform::http::Response r) {
    // A failed transfer or an empty body ends here without a log line, and credentials from an
    // earlier answer stay in place.
    if (!r.ok || r.body.empty())
      return;
    if (r.status != 200) {
      log("fetchBucketIdAndAWSId Error");
      return;
    }
    if (auto c = parseBucketAnswer(r.body)) {
      self->setCredentials(std::move(*c));
      log("fetchBucketIdAndAWSId SUCESS");
    } else {
      log("fetchBucketIdAndAWSId FAILURE");
    }
  });
}

void HLVScreenShotUpload::upload(const HLVSnapshotRecord& snapshot,
                                 const std::string& webSessionId,
                                 std::function<void(bool)> done) {
  // One copy serves the whole request, so the key, the signature and the address come from the
  // same set even if a new answer arrives meanwhile.
  const HLVUploadCredentials c = credentials();
  if (c.empty()) {
    log("upload skipped: no upload credentials");
    return;
  }
  if (!isUsableWebSessionId(webSessionId)) {
    log("upload refused: unusable web session id");
    return;
  }
  const std::string name = fileName(snapshot.takenAt, snapshot.number);
  {
    // Each snapshot goes once, however often the host answers the id request.
    std::lock_guard lock(mutex_);
    // The newline keeps the two parts apart: path "/p/1" with number "23" and path "/p/12" with
    // number "3" would otherwise give the same text.
    const std::string taken = snapshot.path + '\n' + snapshot.number;
    // The comparison and the assignment below share one lock, so two simultaneous calls for the
    // same snapshot cannot both pass.
    if (taken == uploadedSnapshot_) {
      log("upload skipped: this snapshot was sent already");
      return;
    }
    uploadedSnapshot_ = taken;
    awsUploadedFileName_ = name;
  }
  std::ifstream in(snapshot.path, std::ios::binary);
  if (snapshot.path.empty() || !in) {
    log("file not found at path " + snapshot.path);
    return;
  }
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of reading the file.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The encoded key goes into both the signed resource and the URL. The two must stay identical,
  // or the store computes another signature.
  const std::string key = encodeKey(c.awsIdentityId + "/" + webSessionId + "/" + name);
  const std::string date = httpDate(std::chrono::system_clock::now());
  const std::string resource = "/" + c.awsBucketId + "/" + key;
  // The layout is that of signature version 2: verb, an empty line for the absent MD5, content
  // type, date, the x-amz header, resource. Date, Content-type and x-amz-acl below must carry
  // exactly these values, so a change to one of them has to be made in both places.
  const std::string toSign = "PUT\n\napplication/octet-stream\n" + date +
                             "\nx-amz-acl:public-read\n" + resource;
  platform::http::Request request;
  request.method = "PUT";
  // Verified HTTPS: the request carries the account's signature and a private picture.
  request.url = "https://" + c.awsBucketId + ".s3." + c.awsRegion + "." + objectStoreDomain() +
                "/" + key;
  request.headers = {{"Accept", "*/*"},
                     {"Date", date},
                     {"Content-type", "application/octet-stream"},
                     {"Authorization", "AWS " + c.awsAccessKey + ":" + sha1For(toSign, c.awsSecretKey)},
                     // The back end's pages show the picture by its address.
                     {"x-amz-acl", "public-read"}};
  request.body = std::move(bytes);
  request.hasBody = true;
  platform::http::Client::shared().performAsync(
      request, [self = shared_from_this(), webSessionId, name,
                done = std::move(done)](platform::http::Response r) {
        const bool ok = r.ok && r.status >= 200 && r.status <= 299;
        log(ok ? "AWS upload  Success" : "AWS upload  Failure");
        log("upload result " + std::to_string(ok ? 1 : 0));
        if (ok)
          self->sendAWSUploadSuccessToHlv(webSessionId, name);
        // Calling an empty std::function throws, and the default argument is empty, hence the
        // test.
        if (done)
          done(ok);
      });
}

void HLVScreenShotUpload::sendAWSUploadSuccessToHlv(const std::string& webSessionId,
                                                    const std::string& fileName) {
  const HLVUploadCredentials c = credentials();
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  auto request = backEndPost("/hlvnew/api/s3/resource/add",
                             formBody({{"token", prefs.viewerToken()},
                                       {"proxy_topic", prefs.proxyTopic()},
                                       {"identityId", c.awsIdentityId},
                                       {"bucketId", c.awsBucketId},
                                       {"sessionId", webSessionId},
                                       {"resourceName", fileName}}));
  platform::http::Client::shared().performAsync(request, [](platform::http::Response r) {
    if (!r.ok || r.status != 200) {
      log("sendAWSUploadSuccessToHlv Error");
      return;
    }
    // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so
    // answerCode returns nullopt, which does not equal 200, and FAILURE is logged.
    const auto answer = nlohmann::json::parse(r.body, nullptr, false);
    log(answerCode(answer) == 200 ? "sendAWSUploadSuccessToHlv SUCESS"
                                  : "sendAWSUploadSuccessToHlv FAILURE");
  });
}

}  // namespace session
