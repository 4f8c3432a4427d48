#pragma once
// A whole record kept in a property-list file that other programs rewrite too. Reading
// decodes key by key: a key of the wrong kind reads as absent with a log line, and stays
// in the file as it is unless its field is set. Writing happens under the file lock and
// changes only what the caller changed: a field set through a property, or the fields of
// a whole record that differ from the record as it was read. Keys the record does not
// know are kept.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store/PlistFile.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {

// Where the preference stores' log lines go: the program's log (tests listen here).
void prefLog(std::string_view message);
void setPrefLogSinkForTests(std::function<void(std::string_view)> sink);

template <record::IsRecord R>
class HLVPreferenceFile {
 public:
  using PropertyList = platform::store::PropertyList;
  // Changes to the root made under the lock, before it is written. Gets the root as read
  // (before the record's changes) and the root about to be written.
  using WriteHook = std::function<void(const PropertyList& before, PropertyList& after)>;

  HLVPreferenceFile(std::string path, std::string logName)
      : path_(std::move(path)), logName_(std::move(logName)) {}

  const std::string& path() const { return path_; }

  // The record, or nothing when the file cannot be read at all (not a property list). A
  // missing file is created holding an empty dictionary; *created tells whether that
  // write succeeded.
  std::optional<R> read(bool* createFailed = nullptr) const {
    const platform::store::PlistFile file(path_, 0600);
    auto result = file.read();
    if (result.status == platform::store::PlistFile::ReadStatus::Missing) {
      R empty{};
      const bool ok = write(empty).has_value();
      if (createFailed)
        *createFailed = !ok;
      empty.asRead = std::make_shared<const R>(R{});
      return empty;
    }
    if (result.status != platform::store::PlistFile::ReadStatus::Ok) {
      prefLog(logName_ + ": getPreferenceDictionary:  the file is not a property list");
      return std::nullopt;
    }
    auto decoded = record::readPlist<R>(result.root);
    logBadKeys(decoded.badKeys);
    decoded.record.asRead = std::make_shared<const R>(withoutOrigin(decoded.record));
    return std::move(decoded.record);
  }

  // One field's value as stored (PropertyList None when absent or unreadable), without
  // decoding the rest; a missing file is created like read() does.
  std::optional<R> readField(std::string_view key) const {
    const auto* f = R::fields().find(key);
    if (!f)
      return std::nullopt;
    const platform::store::PlistFile file(path_, 0600);
    auto result = file.read();
    if (result.status == platform::store::PlistFile::ReadStatus::Missing)
      return read();
    if (result.status != platform::store::PlistFile::ReadStatus::Ok) {
      prefLog(logName_ + ": getPreferenceDictionary:  the file is not a property list");
      return std::nullopt;
    }
    R r{};
    if (const PropertyList* v = result.root.find(std::string(key))) {
      if (!f->readPlist(r, *v))
        logBadKeys({{std::string(key), f->kindName(), record::describe(*v)}});
    }
    return r;
  }

  // Applies the fields that differ from the record as read (all present fields of a
  // record made in memory). Returns the record written, now counting as read, or nothing
  // when the file could not be read or written (the file then keeps its contents).
  std::optional<R> write(const R& r, const WriteHook& hook = {}) const {
    const R base = r.asRead ? *r.asRead : R{};
    const platform::store::PlistFile file(path_, 0600);
    const auto outcome = file.update([&](PropertyList& root) {
      const PropertyList before = root;
      for (const auto& f : R::fields()) {
        if (f->equal(r, base))
          continue;
        if (f->present(r))
          root.set(std::string(f->key()), f->toPlist(r));
        else
          root.erase(std::string(f->key()));
      }
      if (hook)
        hook(before, root);
      // A missing file is written even when nothing changed: it must exist afterwards.
      return root != before || !file.exists();
    });
    if (!reportWrite(outcome))
      return std::nullopt;
    R written = r;
    written.asRead = std::make_shared<const R>(withoutOrigin(r));
    return written;
  }

  // Sets (or, for an absent value, removes) one field under the lock, leaving every other
  // key as the file holds it. carrier holds the new value in that field.
  bool setField(std::string_view key, const R& carrier, const WriteHook& hook = {}) const {
    const auto* f = R::fields().find(key);
    if (!f)
      return false;
    const platform::store::PlistFile file(path_, 0600);
    const auto outcome = file.update([&](PropertyList& root) {
      const PropertyList before = root;
      if (f->present(carrier))
        root.set(std::string(key), f->toPlist(carrier));
      else
        root.erase(std::string(key));
      if (hook)
        hook(before, root);
      return root != before || !file.exists();
    });
    return reportWrite(outcome);
  }

 private:
  static R withoutOrigin(const R& r) {
    R copy = r;
    copy.asRead.reset();
    return copy;
  }

  void logBadKeys(const std::vector<record::BadKey>& bad) const {
    for (const auto& b : bad) {
      prefLog(logName_ + ": getPreferenceDictionary:  \"" + b.key + "\" holds a " + b.found +
              " where a " + b.expected + " belongs; it reads as absent");
    }
  }

  bool reportWrite(platform::store::PlistFile::UpdateResult outcome) const {
    using U = platform::store::PlistFile::UpdateResult;
    switch (outcome) {
      case U::Written:
      case U::Unchanged:
        return true;
      case U::Unparseable:
        prefLog(logName_ +
                ": writeToUserPreference:  the file is not a property list; left as it is");
        return false;
      case U::WriteFailed:
        prefLog(logName_ + ": writeToUserPreference:  the file could not be written");
        return false;
    }
    return false;
  }

  std::string path_;
  std::string logName_;
};

}  // namespace viewer
