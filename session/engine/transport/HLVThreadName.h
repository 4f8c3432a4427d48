#pragma once
// Names the calling thread for debuggers and ps (the system keeps 15 characters).
#include <pthread.h>

#include <string>

namespace session {

inline void nameCurrentThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace session
