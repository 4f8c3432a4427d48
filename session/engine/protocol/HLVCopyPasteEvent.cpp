/*
 * Turns copied data into one clipboard message for the host. sendEvent first checks the right to
 * copy (content only), the host's version and the 32-bit length limit, then has payloadForHost
 * compress and, where needed, shorten the data, and last writes the fields in the order the host's
 * form needs. Nothing is written until these checks have passed, so a refused copy leaves the
 * stream untouched. The launcher check is shared by all events and guarded by its own mutex.
 */
#include "session/engine/protocol/HLVCopyPasteEvent.h"

#include <limits>
#include <mutex>

#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/protocol/HLVWireFormat.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/util/HLVUtf8.h"

namespace session {
namespace {

// Mac hosts up to this version get no clipboard messages.
constexpr std::int64_t kLastMacVersionWithoutClipboard = 7613;

std::mutex gCheckMutex;
std::function<bool()> gAppLauncherFTDisabled;

// The check is copied under the lock and called after it is released, so a check that itself sets
// a new one cannot deadlock. An unset check counts as not barred.
bool appLauncherFTDisabled() {
  std::function<bool()> check;
  {
    std::lock_guard lock(gCheckMutex);
    check = gAppLauncherFTDisabled;
  }
  return check && check();
}

bool isTextLikeType(std::int32_t type) {
  return type == 0 || type == 4000 || type == 4003;
}

void logViewer(const std::string& line) {
  HLVLogger::instanceViewer().logString(line);
}

// The text without a character cut off at its end; nullopt when it is not UTF-8.
std::optional<std::string> wholeUtf8Text(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  // Step back over at most three continuation bytes to the last lead byte; drop its
  // sequence when the bytes after it are fewer than it needs.
  std::size_t lead = text.size();
  // For a text ending in E2 82 the loop passes 82, a continuation byte, and stops at E2. That lead
  // needs 3 bytes and 2 are there, so both are dropped.
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80)
      break;
  }
  if (lead < text.size()) {
    const auto c = static_cast<unsigned char>(text[lead]);
    // Whatever is no 1, 2 or 3 byte lead counts as 4. Bad bytes that stay in the text are left for
    // isValidUtf8 to refuse.
    const std::size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (text.size() - lead < need)
      text.resize(lead);
  }
  if (!isValidUtf8(text))
    return std::nullopt;
  return text;
}

}  // namespace

HLVCopyPasteEvent::HLVCopyPasteEvent(std::shared_ptr<HLVSocketReader> reader,
                                     std::vector<std::uint8_t> copyData,
                                     std::int32_t pasteboardType,
                                     bool CPEnabled,
                                     bool isFile)
    : HLVIOEvent(std::move(reader)),
      copyData_(std::move(copyData)),
      pasteboardType_(pasteboardType),
      CPEnabled_(CPEnabled),
      isFile_(isFile) {}

void HLVCopyPasteEvent::setAppLauncherFTDisabledCheck(std::function<bool()> check) {
  std::lock_guard lock(gCheckMutex);
  gAppLauncherFTDisabled = std::move(check);
}

// Hands the launcher check to fileTransferBar, which decides; this method only turns the answer
// into a log line and a yes or no.
bool HLVCopyPasteEvent::contentCopyAllowed() const {
  switch (HLVViewerAppInitializer::sharedHLVViewerAppInitializer().fileTransferBar(
      appLauncherFTDisabled)) {
    case HLVViewerAppInitializer::FileTransferBar::Launcher:
      logViewer("Content Copy/Paste from VtoH not allowed in AppLauncher");
      return false;
    case HLVViewerAppInitializer::FileTransferBar::Account:
      logViewer("Content Copy/Paste from VtoH not allowed");
      return false;
    case HLVViewerAppInitializer::FileTransferBar::None:
      break;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> HLVCopyPasteEvent::payloadForHost(
    const std::string& osOfHost) const {
  std::vector<std::uint8_t> payload;
  // The type code alone decides on compression, whatever CPEnabled_ says. A failed compression
  // becomes an empty payload and so ends as nothing to send.
  if (pasteboardType_ > 0)
    payload = compressedData(copyData_).value_or(std::vector<std::uint8_t>());
  else
    payload = copyData_;
  const std::size_t length = payload.size();
  if (length == 0)
    return std::nullopt;
  if (length <= kMaxPayload)
    return payload;
  if (!isTextLikeType(pasteboardType_)) {
    logViewer("Copy/Paste content of " + std::to_string(length) +
              " bytes over the limit, not sent");
    return std::nullopt;
  }
  // Hosts other than Linux get the first 999999 bytes as they stand, even when that ends a
  // compressed stream early.
  if (osOfHost != "6") {
    logViewer("Copy/Paste content of " + std::to_string(length) + " bytes cut to " +
              std::to_string(kMaxPayload) + " bytes");
    payload.resize(kMaxPayload);
    return payload;
  }
  // A Linux host takes only a complete stream: re-pack the text that the first part of
  // the compressed form holds. The text is never longer than what was copied.
  const std::span<const std::uint8_t> prefix(payload.data(), kLinuxRepackPrefix);
  // The prefix lies inside the payload, because only payloads above 999999 bytes get here and it
  // takes 888888. The copied size bounds what the expansion may produce.
  std::optional<std::vector<std::uint8_t>> inflated = uncompressedPrefix(prefix, copyData_.size());
  std::optional<std::string> text;
  if (inflated)
    text = wholeUtf8Text(*inflated);
  std::optional<std::vector<std::uint8_t>> repacked;
  if (text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    repacked = compressedData(std::span<const std::uint8_t>(bytes, text->size()));
  }
  // The re-packed text is measured again, since nothing else ensures that it fits. Text that could
  // not be expanded, is not UTF-8 or came out empty ends here too.
  if (!repacked || repacked->empty() || repacked->size() > kMaxPayload) {
    logViewer("Copy/Paste content of " + std::to_string(length) +
              " bytes over the limit, not sent");
    return std::nullopt;
  }
  logViewer("Copy/Paste content of " + std::to_string(length) + " bytes cut to " +
            std::to_string(repacked->size()) + " bytes");
  return repacked;
}

// File lists skip the right-to-copy check but still have to pass the version and size checks.
void HLVCopyPasteEvent::sendEvent() {
  const std::uint8_t type = isFile_ ? kFileListType : kContentType;
  if (!isFile_ && !contentCopyAllowed())
    return;
  auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  const std::string os = state.osOfHost();
  // Version 7.6.13 reads as 7613 and is refused; 7.6.14 is the first to pass.
  if (os == "2" && HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost()) <=
                       kLastMacVersionWithoutClipboard)
    return;
  // The uncompressed length travels in a 32-bit field.
  if (copyData_.size() > std::numeric_limits<std::uint32_t>::max()) {
    logViewer("Copy/Paste content of " + std::to_string(copyData_.size()) + " bytes not sent");
    return;
  }
  const std::optional<std::vector<std::uint8_t>> payload = payloadForHost(os);
  if (!payload)
    return;

  const auto original = wire::le32(static_cast<std::uint32_t>(copyData_.size()));
  const auto count = static_cast<std::int32_t>(payload->size());
  const auto length = wire::le32(static_cast<std::uint32_t>(count));
  const auto typeCode = wire::le32(static_cast<std::uint32_t>(pasteboardType_));
  // Long form: marker, type, payload length, original length, type code, body. Short form: type,
  // type code if CPEnabled_, payload length, body. The original length travels in the long form
  // alone.
  const bool longForm = os == "1" && CPEnabled_;
  bool typeCodeFailed = false;
  bool bodyFailed = false;
  writeMessage([&](HLVSocketReader& w) {
    bool lengthWritten = false;
    if (longForm) {
      w.writeExact(&kLongFormMarker, 1, false);
      if (!wire::written(w.writeExact(&type, 1, false)))
        return;
      lengthWritten = wire::written(w.writeExact(length.data(), 4, false));
      w.writeExact(original.data(), 4, false);
      // A failed type code is only remembered; the body still follows.
      typeCodeFailed = !wire::written(w.writeExact(typeCode.data(), 4, false));
    } else {
      if (!wire::written(w.writeExact(&type, 1, false)))
        return;
      if (CPEnabled_)
        typeCodeFailed = !wire::written(w.writeExact(typeCode.data(), 4, false));
      lengthWritten = wire::written(w.writeExact(length.data(), 4, false));
    }
    // The body goes out only after its length, or the host could not tell where it ends.
    if (lengthWritten)
      bodyFailed = !wire::written(w.writeExact(payload->data(), count, false));
  });
  if (typeCodeFailed)
    HLVLogger::instanceHost().logString("Pasteboard type write failed..");
  if (bodyFailed)
    HLVHelper::showClipboardtransferNotificationBannerForType(1);
}

}  // namespace session
