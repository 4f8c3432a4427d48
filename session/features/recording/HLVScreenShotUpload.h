#pragma once
// The snapshots' upload for Mac hosts: the account's object-store credentials from the
// web back end, a signed PUT of the picture to the account's bucket, and the report of the
// upload to the back end. The credentials stay in memory for the life of the program:
// never in user defaults, files or logs.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "session/features/recording/HLVBucketAnswer.h"

namespace session {

// What the upload needs of a snapshot.
struct HLVSnapshotRecord {
  std::string path;
  std::string number;  // decimal count of the session's snapshots
  std::chrono::system_clock::time_point takenAt;
};

// Held by a shared pointer: answers may arrive after its owner has gone.
class HLVScreenShotUpload : public std::enable_shared_from_this<HLVScreenShotUpload> {
 public:
  // The back end's answer to the credentials request: the five values of a "code" 200
  // answer, nullopt for anything else (any shape, any type).
  static std::optional<HLVUploadCredentials> parseBucketAnswer(const std::string& body) {
    return session::parseBucketAnswer(body);
  }
  // "Halvane_Connection_<yyyyMMdd>_<HHmmss>_Snapshot_<n>.png" in the local time zone.
  static std::string fileName(std::chrono::system_clock::time_point takenAt,
                              const std::string& number);
  // A web session id becomes a level of the object's key: letters, digits, "-", "_" and
  // "." only, and never "." or "..". The empty id is allowed.
  static bool isUsableWebSessionId(const std::string& id);
  // HMAC-SHA1 of text with key, in Base64.
  static std::string sha1For(const std::string& text, const std::string& key);
  // The object store's date form: "Wed, 01 May 2024 10:20:30 +0000".
  static std::string httpDate(std::chrono::system_clock::time_point at);
  // The bucket's address: https://<bucket>.s3.<region>.<domain>/<key>, the domain from
  // $HALVANE_OBJECT_STORE_DOMAIN.
  static std::string objectStoreDomain();

  // fetchBucketIdAndAWSId: asks the back end, keeps the answer. Returns at once.
  void fetchBucketIdAndAWSId();
  // upload: sends the snapshot, once: a snapshot already sent is not sent again. done(ok)
  // runs on the HTTP worker once the store answered (not at all when nothing was sent).
  // The report follows a success.
  void upload(const HLVSnapshotRecord& snapshot,
              const std::string& webSessionId,
              std::function<void(bool)> done = {});

  HLVUploadCredentials credentials() const;
  void setCredentials(HLVUploadCredentials c);
  std::string awsUploadedFileName() const;

 private:
  void sendAWSUploadSuccessToHlv(const std::string& webSessionId, const std::string& fileName);
  mutable std::mutex mutex_;
  // The snapshot last sent (path and number): one upload per snapshot.
  std::string uploadedSnapshot_;
  HLVUploadCredentials credentials_;
  std::string awsUploadedFileName_;
};

}  // namespace session
