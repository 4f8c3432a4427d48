/*
 * Passes create, rename, delete and move calls on to the groups protocol and turns whatever
 * becomes of them into one answer for the caller. Each call goes through dispatch(), which wraps
 * the caller's two handlers around one shared Outcome and gives the wrapped pair to the protocol.
 * The first of success, failure or the release of both wrappers settles the call; anything later
 * is dropped.
 */
#include "viewer/groups/HLVGroupCalls.h"

#include <atomic>
#include <memory>

#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"

namespace viewer::groups {

namespace {

// Held by both handlers; the last copy to go reports a call that ended without either.
class Outcome {
 public:
  Outcome(HLVGroupCalls::Success s, HLVGroupCalls::Failure f)
      : success_(std::move(s)), failure_(std::move(f)) {}
  // Runs when both wrapped handlers have been let go, on whichever thread drops the last copy.
  // exchange() returns the old flag, so after succeed() or fail() nothing more happens here.
  ~Outcome() {
    if (!done_.exchange(true)) {
      print("group call ended without an outcome");
      if (failure_)
        failure_(HLVConstants::Login::errorTryAgain.text());
    }
  }
  // The flag is taken before the handler is tested, so an answer with an empty success handler
  // still counts and the destructor does not report a failure after it.
  void succeed(const std::optional<HLVHostGroup>& group) {
    if (!done_.exchange(true) && success_)
      success_(group);
  }
  void fail(const std::string& text) {
    if (!done_.exchange(true) && failure_)
      failure_(text);
  }

 private:
  std::atomic<bool> done_{false};
  HLVGroupCalls::Success success_;
  HLVGroupCalls::Failure failure_;
};

struct Handlers {
  HLVGroupCalls::Success success;
  HLVGroupCalls::Failure failure;
};

Handlers once(HLVGroupCalls::Success s, HLVGroupCalls::Failure f) {
  auto outcome = std::make_shared<Outcome>(std::move(s), std::move(f));
  return {[outcome](const std::optional<HLVHostGroup>& g) { outcome->succeed(g); },
          [outcome](const std::string& text) { outcome->fail(text); }};
}

// real runs before dispatch() returns, which lets the callers' lambdas capture names and ids by
// reference. The pair is moved out, so the protocol's copies decide how long the Outcome lives.
template <class Fn>
void dispatch(HLVGroupCalls::Success s, HLVGroupCalls::Failure f, Fn&& real) {
  auto h = once(std::move(s), std::move(f));
  real(std::move(h.success), std::move(h.failure));
}

}  // namespace

void HLVGroupCalls::createGroup(const std::string& name,
                                const std::string& machineIds,
                                Success s,
                                Failure f) {
  dispatch(std::move(s), std::move(f), [&](Success a, Failure b) {
    HLVGroupsProtocol::createGroup(name, machineIds, std::move(a), std::move(b));
  });
}

void HLVGroupCalls::renameGroup(const std::optional<std::string>& oldName,
                                const std::string& newName,
                                Success s,
                                Failure f) {
  dispatch(std::move(s), std::move(f),
           [&](Success a, Failure b) {
             HLVGroupsProtocol::renameGroup(oldName, newName, std::move(a), std::move(b));
           });
}

void HLVGroupCalls::deleteGroup(const std::string& name, Success s, Failure f) {
  dispatch(std::move(s), std::move(f), [&](Success a, Failure b) {
    HLVGroupsProtocol::deleteGroup(name, std::move(a), std::move(b));
  });
}

void HLVGroupCalls::move(const std::string& machineIds,
                         const std::string& hostNames,
                         const std::string& toGroupNamed,
                         const std::string& fromGroupNamed,
                         Success s,
                         Failure f) {
  dispatch(std::move(s),
           std::move(f), [&](Success a, Failure b) {
             HLVGroupsProtocol::move(machineIds, hostNames, toGroupNamed, fromGroupNamed,
                                     std::move(a), std::move(b));
           });
}

std::string HLVGroupCalls::joinedIds(const std::vector<HLVHost>& hosts) {
  return HLVGroupsProtocol::joinedIds(hosts);
}

std::string HLVGroupCalls::joinedNames(const std::vector<HLVHost>& hosts) {
  return HLVGroupsProtocol::joinedNames(hosts);
}

}  // namespace viewer::groups
