/*
 * Gathers this computer's id, rates a data rate, reports application errors and shows notices. A
 * report is built from the host preferences and sent at once; if no answer arrives, a shorter one
 * is stored and a later call to updateLastReconnectionError tries it again until it is answered.
 * Notices go through one process-wide presenter: alerts pass over the main queue, banners are
 * delivered on the calling thread. The presenter pointer and the banner state have a mutex each,
 * and no method holds both at once.
 */
#include "session/engine/util/HLVHelper.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Settings.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/util/HLVConnectionUtil.h"
#include "session/engine/util/HLVIPAddressUtil.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

constexpr const char* kKeptReportKey = "ERROR_UPDATE_TO_DB";
constexpr const char* kKeptReportDescription =
    "Reconnection. This means network issue occured at the last session. so DB updating here";
constexpr int kKernFailure = 5;

// Stands in until a real presenter is installed, so callers never have to test for a missing one.
class LogOnlyPresenter : public HLVNoticePresenter {
 public:
  // showAlert has already written the message to the viewer log.
  void runAlert(const std::string&, const std::string&) override {}
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string& title, const std::string& text) override {
    HLVLogger::instanceViewer().logString(title + " : " + text);
  }
};

// presenterMutex guards only the pointer. bannerMutex guards the flag and the text, and stays held
// during the presenter's banner calls, so a presenter must not show another clipboard banner from
// inside them.
struct Notices {
  std::mutex presenterMutex;
  std::shared_ptr<HLVNoticePresenter> presenter;
  // The one banner of the process; the mutex also serialises callers from many threads.
  std::mutex bannerMutex;
  bool bannerExists = false;
  std::string bannerText;
};

// Created on first use, which C++ makes safe between threads, and so independent of the order in
// which globals are set up.
Notices& notices() {
  static Notices n;
  return n;
}

std::shared_ptr<HLVNoticePresenter> presenter() {
  Notices& n = notices();
  std::lock_guard<std::mutex> lock(n.presenterMutex);
  if (!n.presenter)
    n.presenter = std::make_shared<LogOnlyPresenter>();
  // The caller gets its own share of the presenter and uses it after the lock is released; a
  // replacement in the meantime cannot destroy it.
  return n.presenter;
}

std::string enc(const std::string& value) {
  return HLVConnectionUtil::urlEncodeUsingEncoding(value);
}

std::string firstLocalIPv4() {
  std::vector<std::string> addresses = HLVIPAddressUtil::getIP4Add();
  // A fixed address fills the field when this computer reports none, so ip_address is never sent
  // empty for that reason.
  return addresses.empty() ? "192.168.1.1" : addresses.front();
}

// The seven fields both report forms share (username to error_desc), encoded.
std::string commonFields(const std::string& username,
                         const std::string& machineId,
                         const std::string& ip,
                         const std::string& code,
                         const std::string& desc) {
  // access_id is sent as an empty field; the names and their order are part of the form.
  return "username=" + enc(username) + "&access_id=" + "&machine_id=" + enc(machineId) +
         "&machine_type=mac" + "&ip_address=" + enc(ip) + "&error_code=" + enc(code) +
         "&error_desc=" + enc(desc);
}

std::string describeJson(const std::string& answer) {
  // The false argument turns off exceptions, so an answer that is not JSON is logged as "(null)".
  // Valid JSON is written back in compact form: {"status": "ok"} becomes {"status":"ok"}.
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  return parsed.is_discarded() ? "(null)" : parsed.dump();
}

}  // namespace

int HLVHelper::GetMACAddress(std::uint8_t* buffer, std::size_t size) {
  // The copy below writes all six bytes without looking at size again, so this check is what keeps
  // it inside the buffer.
  if (!buffer || size < 6)
    return kKernFailure;
  auto mac = platform::system::SystemInfo::shared().primaryMacAddress();
  if (!mac)
    return kKernFailure;
  std::copy(mac->begin(), mac->end(), buffer);
  return 0;
}

std::string HLVHelper::fetchUniqueId() {
  std::array<std::uint8_t, 6> mac{};
  int rc = GetMACAddress(mac.data(), mac.size());
  if (rc != 0) {
    std::printf("GetMACAddress returned 0x%08x\n", rc);
    mac.fill(0);
  }
  // Six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  if (rc == 0)
    std::printf("This system's built-in MAC address is %s.\n", text);
  std::fflush(stdout);
  return text;
}

int HLVHelper::getQualityOnDataRate(float rate) {
  // Each comparison with NaN is false, so without this test NaN would fall through to level 6.
  if (std::isnan(rate))
    return 3;
  // Each limit belongs to the level above it: 8999.99 gives 0, 9000 gives 1. The tests must stay
  // in rising order, and negative rates end up here as 0.
  if (rate < 9000)
    return 0;
  if (rate < 15000)
    return 1;
  if (rate < 30000)
    return 2;
  if (rate < 60000)
    return 3;
  if (rate < 80000)
    return 4;
  if (rate < 120000)
    return 5;
  return 6;
}

std::string HLVHelper::errorReportUrl(bool signedIn) {
  std::string whole = platform::Settings::notifyUrl();
  if (!whole.empty())
    return whole;
  return platform::Settings::originJsp() +
         (signedIn ? "/hlvnew/api/captureAppErrors" : "/hlvnew/api/private/captureAppErrors");
}

void HLVHelper::updateErrorCode(const std::string& code,
                                const std::string& desc,
                                const std::string& proxy) {
  // Read once before sending, so the kept report names the same user, machine and address as the
  // failed one.
  HLVUserPrefManager::Pref prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  std::string username = prefs.loggedInuserName();
  std::string machineId = prefs.uniqueID();
  std::string ip = firstLocalIPv4();
  bool signedIn = prefs.isUserLoggedIn();

  std::string query = commonFields(username, machineId, ip, code, desc);
  // The token, broker and proxy fields go only into the signed-in form; signed out, the proxy
  // argument is not used.
  if (signedIn) {
    query += "&token=" + enc(prefs.viewerToken()) +
             "&broker_addr=" + enc(prefs.connectionBroker()) + "&proxy_addr=" + enc(proxy) +
             "&proxy_topic=" + enc(prefs.proxyTopic());
  }
  std::optional<HLVError> error;
  std::optional<std::string> answer = HLVConnectionUtil().getContentOfUrlForErrorCode(
      errorReportUrl(signedIn) + "?" + query, &error);
  // An answer of any HTTP status ends the matter, even one that is not JSON; only a request
  // without an answer is kept.
  if (answer) {
    HLVLogger::instanceViewer().logString("Update Error code to DB : " + describeJson(*answer));
    return;
  }
  // Kept for the next session in the short form, which carries no token.
  std::string kept = errorReportUrl(false) + "?" +
                     commonFields(username, machineId, ip, code, kKeptReportDescription);
  platform::store::UserDefaults& defaults = platform::store::UserDefaults::standard();
  // There is one key, so a newer failure overwrites the older one. The code is the original one,
  // but the description is replaced by the fixed text.
  defaults.setObject(kKeptReportKey, platform::store::PropertyList(kept));
  defaults.synchronize();
}

void HLVHelper::updateLastReconnectionError() {
  platform::store::UserDefaults& defaults = platform::store::UserDefaults::standard();
  std::string kept = defaults.stringForKey(kKeptReportKey);
  if (kept.empty())
    return;
  // The report goes out with the error-report login, so it is only sent to the report
  // address this program is configured with, never to an address read back from a file.
  std::string expected = errorReportUrl(false) + "?";
  if (kept.compare(0, expected.size(), expected) != 0) {
    HLVLogger::instanceViewer().logString("Dropped a kept error report for another address");
    defaults.removeObject(kKeptReportKey);
    defaults.synchronize();
    return;
  }
  std::optional<HLVError> error;
  std::optional<std::string> answer = HLVConnectionUtil().getContentOfUrlForErrorCode(kept, &error);
  // The key stays in place, so the next call tries the same report again.
  if (!answer)
    return;
  HLVLogger::instanceViewer().logString("Update Error code to DB : " + describeJson(*answer));
  defaults.removeObject(kKeptReportKey);
  defaults.synchronize();
}

void HLVHelper::showAlert(const std::string& title, const std::string& message) {
  HLVLogger::instanceViewer().logString(message);
  std::shared_ptr<HLVNoticePresenter> shown = presenter();
  // The job holds copies of both texts and a share of the presenter chosen now, because the caller
  // may have returned, or the presenter been replaced, by the time the queue runs it.
  platform::dispatch::MainQueue::shared().async([shown, title, message] {
    // Nothing may escape from here into the main queue, hence the second handler for things not
    // derived from std::exception.
    try {
      shown->runAlert(title, message);
    } catch (const std::exception& e) {
      HLVLogger::instanceViewer().logString(std::string("exception:") + e.what());
    } catch (...) {
      HLVLogger::instanceViewer().logString("exception:unknown");
    }
  });
}

void HLVHelper::showClipboardtransferNotificationBannerForType(int type) {
  if (!HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().userLevelNotificationIsActive())
    return;
  static const char* const kTexts[] = {
      "Clipboard Transfer Complete",
      "Clipboard Transfer Failed, Please retry.",
      "Copy Limit Exceeded, Clipboard Transfer Failed",
      "Something Went Wrong, Please retry coping",
  };
  std::shared_ptr<HLVNoticePresenter> shown = presenter();
  Notices& n = notices();
  std::lock_guard<std::mutex> lock(n.bannerMutex);
  // Another type leaves the text of the previous banner in place: 3 followed by 7 shows the text
  // of 3 twice.
  if (type >= 0 && type <= 3)
    n.bannerText = kTexts[type];
  // A banner that can't be shown must not stop the session.
  try {
    if (n.bannerExists)
      shown->removeDeliveredBanner();
    // Set before delivery, so when deliverBanner throws, the next call still withdraws first.
    n.bannerExists = true;
    shown->deliverBanner("Halvane", n.bannerText);
  } catch (const std::exception& e) {
    HLVLogger::instanceViewer().logString(std::string("exception:") + e.what());
  }
}

// Alerts already queued keep the presenter they were given; only later notices use the new one.
void HLVHelper::setNoticePresenter(std::shared_ptr<HLVNoticePresenter> p) {
  Notices& n = notices();
  std::lock_guard<std::mutex> lock(n.presenterMutex);
  n.presenter = std::move(p);
}

void HLVHelper::resetForTests() {
  Notices& n = notices();
  std::lock_guard<std::mutex> lock(n.bannerMutex);
  // The presenter itself is left alone, so tests restore it separately with
  // setNoticePresenter(nullptr).
  n.bannerExists = false;
  n.bannerText.clear();
}

}  // namespace session
