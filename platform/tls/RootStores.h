#pragma once

#include <openssl/types.h>

#include <string>

namespace platform::tls {

// Builds a store of trusted roots for `path`, or null when it cannot.
using RootStoreMaker = X509_STORE* (*)(const std::string& path);

// The store `make` built for `path` as the file is now (its size and time), built on first
// use and kept for the process's life: reading the system's bundle parses every root in
// it, which costs more than a connection, so connections share one store; a file written
// again gets a store of its own. Each maker has stores of its own. Returns a new reference
// (the caller frees it), or null when `make` gave none.
X509_STORE* sharedRootStore(const std::string& path, RootStoreMaker make);

}  // namespace platform::tls
