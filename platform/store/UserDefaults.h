#pragma once
// Named defaults suites (one property list per suite under
// "<root>/Library/Preferences/<suite>.plist"). Values persist across runs.
#include <memory>
#include <mutex>
#include <string>

#include "platform/store/PlistFile.h"
#include "platform/store/PropertyList.h"

namespace platform::store {

class UserDefaults {
 public:
  explicit UserDefaults(std::string suite);
  // The program's own suite ("standard user defaults"): the suite named by
  // Paths::programName().
  static UserDefaults& standard();
  static void resetStandard();  // tests: drop the cached instance

  PropertyList objectForKey(const std::string& key) const;
  std::string stringForKey(const std::string& key) const;  // "" when absent or not text
  void setObject(const std::string& key, PropertyList value);
  void removeObject(const std::string& key);
  // Changes are written through at once; synchronize() reports whether the last write
  // succeeded.
  bool synchronize();
  const std::string& suite() const { return suite_; }

 private:
  std::string suite_;
  PlistFile file_;
  std::mutex mutex_;
  bool lastWriteOk_ = true;
};

}  // namespace platform::store
