/*
 * A map shared by the whole process answers repeated calls with the store already built, and keeps
 * a reference of its own beside each caller's.
 */
#include "platform/tls/RootStores.h"

#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

namespace platform::tls {

X509_STORE* sharedRootStore(const std::string& path, RootStoreMaker make) {
  struct stat info {};
  if (!path.empty() && ::stat(path.c_str(), &info) != 0)
    info = {};
  using Key = std::tuple<RootStoreMaker, std::string, off_t, std::int64_t, long>;
  const Key key{make, path, info.st_size, static_cast<std::int64_t>(info.st_mtim.tv_sec),
                info.st_mtim.tv_nsec};
  static std::mutex mutex;
  static auto* stores = new std::map<Key, X509_STORE*>();  // kept for the process's life
  std::lock_guard<std::mutex> lock(mutex);
  auto it = stores->find(key);
  // The maker runs under the lock, so threads asking together build a store once. A null result is
  // kept too, and is returned until the key changes.
  if (it == stores->end())
    it = stores->emplace(key, make(path)).first;
  if (it->second)
    X509_STORE_up_ref(it->second);
  return it->second;
}

}  // namespace platform::tls
