#pragma once
// A property-list file shared between processes. Writes are atomic (temp file,
// fsync, rename); writes and read-modify-write cycles hold an in-process mutex plus an
// flock on "<file>.lock" so that two programs updating different keys never lose each
// other's.
#include <sys/types.h>
#include <functional>
#include <string>

#include "platform/store/PropertyList.h"

namespace platform::store {

class PlistFile {
 public:
  enum class ReadStatus { Ok, Missing, Unparseable };
  struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    PropertyList root;  // the root dictionary when Ok, otherwise an empty Dict
  };

  // mode is applied to newly created files (0600 for files that hold secrets).
  explicit PlistFile(std::string path, mode_t mode = 0600);

  const std::string& path() const { return path_; }
  bool exists() const;
  // A root that is not a dictionary counts as Unparseable.
  ReadResult read() const;
  // Replaces the file atomically with root in XML form, under the same lock as update().
  // Creates missing parent folders with 0700. Never widens the permissions of an existing
  // file. Fails, leaving the file as it was, when a text cannot be written as XML or when
  // another program holds the lock for about two seconds.
  bool write(const PropertyList& root) const;

  enum class UpdateResult { Written, Unchanged, Unparseable, WriteFailed };
  // Under the lock: read (a missing file reads as an empty dictionary), call fn with the
  // root dictionary, and write it back when fn returns true. An unparseable file is left
  // as it is and fn is not called. A lock that stays taken gives WriteFailed without a
  // read or a call of fn.
  UpdateResult update(const std::function<bool(PropertyList& root)>& fn) const;

 private:
  bool writeLocked(const PropertyList& root) const;

  std::string path_;
  mode_t mode_;
};

}  // namespace platform::store
