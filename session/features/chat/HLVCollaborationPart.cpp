#include "session/features/HLVFeatureParts.h"

namespace session {

std::unique_ptr<HLVCollaborationPart> makeCollaborationPart(HLVSessionCommands&) {
  return std::make_unique<HLVCollaborationPart>();
}

}  // namespace session
