#pragma once
// Small services of the session program: this computer's id, the quality level of a data
// rate, the application-error report with its delayed resend, and user-visible notices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace session {

// Where alerts and banners become visible. Until the session program installs one that
// shows them, notices are only written to the viewer log.
class HLVNoticePresenter {
 public:
  virtual ~HLVNoticePresenter() = default;
  // On the main thread: shows a modal alert. May throw; the caller logs it.
  virtual void runAlert(const std::string& title, const std::string& message) = 0;
  // Withdraws the banner delivered before (there is one banner per process).
  virtual void removeDeliveredBanner() = 0;
  // Delivers the banner: a user notification without an action button.
  virtual void deliverBanner(const std::string& title, const std::string& informativeText) = 0;
};

class HLVHelper {
 public:
  // The primary interface's MAC address as "%02x:%02x:%02x:%02x:%02x:%02x"; all zeros
  // when none can be read.
  static std::string fetchUniqueId();
  // Copies the primary MAC address into buffer: 0 on success, 5 when the buffer is
  // shorter than 6 bytes or no address can be read.
  static int GetMACAddress(std::uint8_t* buffer, std::size_t size);

  // 0 (below 9000) to 6 (120000 and above); NaN gives 3.
  static int getQualityOnDataRate(float rate);

  // Sends an application-error report on the calling thread; when no answer arrives a
  // shorter report without the session's token is kept under "ERROR_UPDATE_TO_DB" for
  // the next session.
  static void updateErrorCode(const std::string& code,
                              const std::string& desc,
                              const std::string& proxy);
  // Resends the kept report; the key is removed once an answer arrives.
  static void updateLastReconnectionError();
  // The error-report address without a query: $HALVANE_NOTIFY_URL (the setting) when set,
  // for both forms; otherwise the JSP origin plus "/hlvnew/api/captureAppErrors" (signed
  // in) or "/hlvnew/api/private/captureAppErrors".
  static std::string errorReportUrl(bool signedIn);

  // Writes the message to the viewer log and shows the alert on the main thread without
  // waiting for it.
  static void showAlert(const std::string& title, const std::string& message);
  // The clipboard-transfer banner (type 0 to 3), when user notifications are on.
  static void showClipboardtransferNotificationBannerForType(int type);

  // nullptr restores the default (viewer log only).
  static void setNoticePresenter(std::shared_ptr<HLVNoticePresenter> presenter);
  // Tests: forget the banner object and its text.
  static void resetForTests();
};

}  // namespace session
