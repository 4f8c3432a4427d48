#include "session/features/HLVFeatureParts.h"

namespace session {

std::unique_ptr<HLVFilesPart> makeFilesPart(HLVSessionCommands&) {
  return std::make_unique<HLVFilesPart>();
}

}  // namespace session
