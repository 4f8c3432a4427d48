#include "session/engine/media/ANNEXBParser.h"

#include "platform/media/AnnexB.h"

namespace session {

void ANNEXBParser::parseANNEXB(ByteSpan accessUnit) {
  isKeyFrame_ = 0;
  sps_ = {};
  pps_ = {};
  units_.clear();
  sizeOfAvccBuffer_ = 0;
  // The decoder splits the unit with the same function, so the parameter sets seen here
  // are byte for byte the ones it compares.
  for (ByteSpan unit : platform::media::splitAnnexB(accessUnit)) {
    // Bytes in front of the first start code are a unit of their own, never a parameter
    // set (a start code is at least 3 bytes, so only such a unit begins at the input).
    const bool leading = unit.data() == accessUnit.data();
    switch (leading ? -1 : platform::media::nalUnitType(unit)) {
      case platform::media::kNalSps:
        sps_ = unit;  // a later one replaces an earlier one
        isKeyFrame_ = 1;
        break;
      case platform::media::kNalPps:
        pps_ = unit;
        break;
      default:
        units_.push_back(unit);
        sizeOfAvccBuffer_ += 4 + unit.size();
        break;
    }
  }
}

}  // namespace session
