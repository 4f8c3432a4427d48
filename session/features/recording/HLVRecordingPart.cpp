#include "session/features/HLVFeatureParts.h"

namespace session {

std::unique_ptr<HLVRecordingPart> makeRecordingPart(HLVSessionCommands&) {
  return std::make_unique<HLVRecordingPart>();
}

}  // namespace session
