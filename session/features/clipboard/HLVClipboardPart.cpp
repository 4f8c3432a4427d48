#include "session/features/HLVFeatureParts.h"

#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

void HLVClipboardPart::ClearCustomDataFromPasteBoard() {
  HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
}

std::unique_ptr<HLVClipboardPart> makeClipboardPart(HLVSessionCommands&) {
  return std::make_unique<HLVClipboardPart>();
}

}  // namespace session
