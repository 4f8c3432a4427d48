#pragma once

// Shortcuts that the session engine's files and the session features share: the process-wide
// launch state, the application delegate, the connection manager, the feature services, the
// two logs and the main queue. One home for each, so that the files of a library can be
// compiled a batch at a time without defining the same private helper twice. Light on
// purpose (the state classes are only declared here).

#include <functional>
#include <string>
#include <utility>

#include "platform/dispatch/MainQueue.h"

namespace session {

class HLVViewerAppInitializer;
class HLVFeatureServices;
class HLVVAppDelegate;
class HLVViewerConnectionManager;

namespace engine {

// HLVViewerAppInitializer::sharedHLVViewerAppInitializer().
HLVViewerAppInitializer& launchState();

// The session's application delegate, or nullptr before it exists.
HLVVAppDelegate* appDelegate();

// HLVViewerConnectionManager::SharedController(): the session's connection manager, or
// nullptr before it exists.
HLVViewerConnectionManager* manager();

// HLVFeatureServices::shared().
HLVFeatureServices& features();

// "HLVViewer(<host>) : ", the head of a viewer log line about the connected host.
std::string hostLabel();

// A line in the viewer log, and in the host log.
void viewerLog(const std::string& line);
void hostLog(const std::string& line);

// HLVConnectionUtil::urlEncodeUsingEncoding: a value for the query of a relay or broker URL.
std::string encode(const std::string& text);

// Runs fn on the main thread and waits for it.
inline void onMain(std::function<void()> fn) {
  platform::dispatch::MainQueue::shared().sync(std::move(fn));
}

// Queues fn for the main thread.
inline void onMainLater(std::function<void()> fn) {
  platform::dispatch::MainQueue::shared().async(std::move(fn));
}

}  // namespace engine
}  // namespace session
