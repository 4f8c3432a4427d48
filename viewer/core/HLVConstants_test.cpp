/*
 * Pins the texts, settings and raw values the program exchanges with others, so that a tidied
 * spelling fails here first. The constants are compared with literals written out again, and the
 * enum conversions are tried in both directions with near misses. The localisation tests swap the
 * table of texts, which the whole process shares, and the fixture puts it back after each of them.
 */
#include "viewer/core/HLVConstants.h"

#include <gtest/gtest.h>

#include <thread>

#include "viewer/core/HLVEnums.h"

namespace viewer {
namespace {

namespace C = HLVConstants;

TEST(HLVConstants, WireTextsAreExact) {
  struct Case {
    // string_view makes EXPECT_EQ compare characters; with plain const char* it would compare
    // addresses.
    std::string_view got, want;
  } cases[] = {
      {C::WSSConnection::type::invalidToken, "invalid token"},
      {C::WSSConnection::type::endInSession, "EndInsession"},
      {C::HostList::endSession, "EndInsession"},
      {C::WSSConnection::type::updateName, "updatename"},
      {C::HostList::updateName, "updatename"},
      {C::WSSConnection::type::groupUpdate, "UPDATE_GROUP_DETAILS"},
      {C::HostList::messgaeBroadCastKey, "MESSAGE_BROADCAST"},
      {C::HostList::mechineIdKey, "machine_id"},
      {C::HostList::hlvBroadCastMessageKey, "HLVBroadcastMessage"},
      {C::HostList::defaultGroupID, "-1"},
      {C::HostList::recentlyAccessedGroupID, "-2"},
      {C::FTNotifier::isCopyPaste, "isCopyAndPaste"},
      {C::ProxySettings::proxyPassword, "PROXY_PASSWORD"},
      {C::ProxySettings::CFProxyPortNumberKey, "kCFProxyPortNumberKey"},
      {C::StatusBar::applicationSupportPath, "/Library/Application Support/HLVForMac"},
      {C::MainwindowConstants::hostRemovedErrorKey, C::ConfigureView::hostRemovedKey},
      {C::Login::TwoStepVerification::TwoFAtypeSMS, "sms"},
      {C::ErrorReport::HLVLogFileViewer, "/Library/Application Support/HLVViewForMac/Halvane.log"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.want);
  // "%@" becomes "7" in the middle of the name, and the ".log" after it is kept.
  EXPECT_EQ(C::ErrorReport::withLoggerVersion(C::ErrorReport::HLVHostFile),
            "/Library/Application Support/HLVForMac/HalvaneHost7.log");
  // A name without the placeholder comes back as it was.
  EXPECT_EQ(C::ErrorReport::withLoggerVersion(C::ErrorReport::HLVLogFile),
            C::ErrorReport::HLVLogFile);
  const std::string set = C::UnattendedLogin::charcterSet;
  EXPECT_EQ(set.find(' '), std::string::npos);
  // The repeated "K" is part of the expected text, so removing it as a slip fails here.
  EXPECT_EQ(std::count(set.begin(), set.end(), 'K'), 2);
}

// Checks only the form of the values, since they differ from one build to another.
TEST(HLVConstants, DeploymentSettingsHaveTheirForm) {
  const std::string aes = C::AES_KEY();
  // The length HLVEncrypt::crypt insists on; with any other, encrypt returns nothing.
  ASSERT_EQ(aes.size(), 32u);
  EXPECT_TRUE(std::all_of(aes.begin(), aes.end(), [](unsigned char c) { return std::isalnum(c); }));
  const std::string ia = C::InstantAccess::instantAccessKey();
  // 64 hexadecimal digits stand for 32 bytes. Lower-case digits fail the next check.
  ASSERT_EQ(ia.size(), 64u);
  EXPECT_EQ(ia.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_FALSE(C::broker1().empty());
  const std::string address = C::holePunchingID();
  EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3);
}

// The override is process-wide, so it is dropped after each test. SharedKeysAndTheBuiltInTable
// relies on this: it sets no table and expects "OK".
class Localisation : public ::testing::Test {
 protected:
  void TearDown() override { setLocalizationTableForTests(std::nullopt); }
};

// An empty table is not the same as nullopt: it stays in force and every lookup misses, so each
// text is its own key. That lets the test read the keys, and the order of the lists, through the
// public functions.
TEST_F(Localisation, EmptyTableReadsEveryKeyAsItself) {
  setLocalizationTableForTests(std::map<std::string, std::string>{});
  EXPECT_EQ(C::Alert::Button::ok.text(), "OK_BUTTON_TITLE");
  EXPECT_EQ(C::FTNotifier::sendingFiles.text(), "SENDING FILES");
  // Keys may hold a percent sign, a space or an apostrophe, and are taken literally, not as
  // formats.
  EXPECT_EQ(C::FTNotifier::receivingFiles100.text(), "RECEIVING_FILE_100%");
  EXPECT_EQ(C::ProxySettings::serverCantBeBlank.text(), "SERVER_CAN'T_BE_BLANK");
  EXPECT_EQ(C::PopOver::logoutDataSource(),
            (std::vector<std::string>{"SEND_ERROR_REPORT", "LOGOUT"}));
  // The order counts: the step from "5DAY" to "10DAY" is where position and number of days part.
  EXPECT_EQ(C::PopOver::upgradeDataSource(),
            (std::vector<std::string>{"1DAY", "2DAY", "3DAY", "4DAY", "5DAY", "10DAY", "15DAY"}));
  EXPECT_EQ(C::PopOver::groupsDataSource(),
            (std::vector<std::string>{"GROUPS", "ONLINE", "IN_SESSION", "OFFLINE"}));
  EXPECT_EQ(C::PopOver::withoutGroupsDataSource(),
            (std::vector<std::string>{"ALL_COMPUTERS", "ONLINE", "IN_SESSION", "OFFLINE"}));
  EXPECT_EQ(C::Groups::allGroupsTitleArray(), std::vector<std::string>{"ALL_GROUPS"});
}

TEST_F(Localisation, SharedKeysAndTheBuiltInTable) {
  // Constants in different namespaces that share one key must show the same text, so the keys are
  // compared, not the texts.
  EXPECT_STREQ(C::StatusBar::halvaneConfirmationTitle.key,
               C::Alert::Title::halvaneConfirmation.key);
  EXPECT_STREQ(C::UnattendedLogin::computerNameAlreadyInUseError.key,
               C::HostList::computerNameAlreadyInUseError.key);
  EXPECT_STREQ(C::HostList::restart.key, C::EmailAlertNotification::restartKey);
  // The English table has a text for every key the program uses.
  EXPECT_EQ(C::Alert::Button::ok.text(), "OK");
  // A key missing from the table would come back as itself; a different text shows that this one
  // is there.
  EXPECT_NE(C::ErrorReport::hostUtilityLogEnd.text(), C::ErrorReport::hostUtilityLogEnd.key);
}

TEST_F(Localisation, TextIsLookedUpOncePerKey) {
  setLocalizationTableForTests(std::map<std::string, std::string>{{"K1", "first"}});
  std::string fromThread;
  // The first lookup happens on another thread. join() comes before the result is read, so there
  // is no race on fromThread, and the main thread must then get the same text.
  std::thread([&] { fromThread = localizedString("K1"); }).join();
  EXPECT_EQ(fromThread, "first");
  EXPECT_EQ(localizedString("K1"), "first");
  EXPECT_EQ(localizedString("MISSING_KEY"), "MISSING_KEY");
}

// Each parser takes the exact text and returns nullopt otherwise, with no trimming and no folding
// of case. The pairs below put a valid text next to one that is off by its case, a space or a
// missing word.
TEST(HLVEnums, RawValuesAreExact) {
  using namespace C::HostList;
  using C::FTNotifier::HLVFileTransferOperation;
  EXPECT_EQ(hostConnectionType("None"), HLVHostConnectionType::notInProgress);
  EXPECT_EQ(hostConnectionType("none"), std::nullopt);
  // The raw value bears no likeness to the enumerator's name, so it cannot be derived from it.
  EXPECT_EQ(hostConnectionType("Morvenal"), HLVHostConnectionType::fileTransfer);
  EXPECT_EQ(rawValue(HLVHostConnectionType::remoteAccess), "Viewer");
  EXPECT_EQ(viewType("All Computers / Groups"), ViewType::groups);
  EXPECT_EQ(viewType("All Computers"), ViewType::allComputers);
  EXPECT_EQ(viewType(" All Computers"), std::nullopt);
  EXPECT_EQ(viewType("All"), std::nullopt);
  // Case is not uniform within this enum: "Failed" is mixed and "SEND" is all capitals, and the
  // other form of each is refused.
  EXPECT_EQ(fileTransferOperation("Failed"), HLVFileTransferOperation::failed);
  EXPECT_EQ(fileTransferOperation("FAILED"), std::nullopt);
  EXPECT_EQ(fileTransferOperation("SEND"), HLVFileTransferOperation::send);
  EXPECT_EQ(fileTransferOperation("Send"), std::nullopt);
  EXPECT_EQ(popOverType(2), C::PopOver::PopOverType::upgradeList);
  // 2 is the last valid number. 3 and -1 give nullopt, so a stray number never becomes an
  // enumerator.
  EXPECT_EQ(popOverType(3), std::nullopt);
  EXPECT_EQ(popOverType(-1), std::nullopt);
  EXPECT_EQ(rawValue(C::PopOver::PopOverType::list), 1);
  EXPECT_EQ(proxyType("MANUAL_PROXY"), C::ProxySettings::ProxyType::manualProxy);
  EXPECT_EQ(rawValue(C::ProxySettings::ProxyType::noProxy), C::ProxySettings::noProxy);
  EXPECT_EQ(cfProxyType("kCFProxyTypeHTTPS"), C::ProxySettings::CFProxyType::https);
  EXPECT_EQ(rawValue(C::Login::API::Request::Verify2FAType::resendOTP), 2);
  EXPECT_EQ(verify2FAType(1), C::Login::API::Request::Verify2FAType::verify2fa);
  EXPECT_EQ(responseStatus(""), C::Login::API::Response::Status::unknown);
  // Only the enumerator is misspelt; the text is the regular "FORBIDDEN".
  EXPECT_EQ(responseStatus("FORBIDDEN"), C::Login::API::Response::Status::forbitten);
  EXPECT_EQ(responseStatus("ok"), std::nullopt);
  using C::Login::API::Response::Message::Failure;
  using C::Login::API::Response::Message::Success;
  EXPECT_EQ(successMessage("2FA SMS Enabled"), Success::twoFASMSEnabled);
  EXPECT_EQ(successMessage("2FA sms Enabled"), std::nullopt);
  EXPECT_EQ(rawValue(Failure::unknown), "");
  // Four separate messages that differ in spelling, case or the "Error: " prefix. Folding them
  // into one would lose the exact match for the others.
  EXPECT_EQ(rawValue(Failure::canceledUser), "Canceled User");
  EXPECT_EQ(rawValue(Failure::cancelledUser1), "Cancelled user");
  EXPECT_EQ(rawValue(Failure::Cancelleduser1), "Error: Cancelled user");
  EXPECT_EQ(rawValue(Failure::cancelledUser2), "Error: cancelled User");
  EXPECT_EQ(rawValue(Failure::ssoUserCouldNotLoginError),
            "Could not login. Contact admin for assistance.");
}

}  // namespace
}  // namespace viewer
