#pragma once
// Turns one decoded host picture (the whole host desktop) into one RGB picture per
// monitor and hands each to the window that shows that monitor: monitor 1 to the main
// session window, every other monitor to its own window. Each monitor's part is converted
// once, straight at the size its window paints it.
#include <vector>

#include "platform/media/Picture.h"

namespace session {

class HLVContainerWindowLink;

class vImageRGBCropping {
 public:
  // The conversion is made on first use; kept for the compatibility of callers that ask
  // for it first. Returns 0.
  static int prepareForAccelerateConversion();
  // Called by the multi-monitor controller under its window-list lock (reader thread).
  // A monitor whose rectangle lies outside the picture gets nothing; one that reaches
  // past its edge is cut to it.
  static void ConvertAndRenderImageBuffer(const platform::media::PicturePtr& picture,
                                          const std::vector<HLVContainerWindowLink*>& monitors);
};

}  // namespace session
