/*
 * Forwards custom-data clearing to the app initializer and builds the clipboard part behind its
 * base type.
 */
#include "session/features/HLVFeatureParts.h"

#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/features/clipboard/HLVClipboardExchange.h"

namespace session {

void HLVClipboardPart::ClearCustomDataFromPasteBoard() {
  HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
}

// The exchange tests downcast the session's clipboard part to HLVClipboardExchange.
std::unique_ptr<HLVClipboardPart> makeClipboardPart(HLVSessionCommands& commands) {
  return std::make_unique<HLVClipboardExchange>(commands);
}

}  // namespace session
