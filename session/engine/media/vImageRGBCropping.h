#pragma once
// Hands one decoded host picture (the whole host desktop) to the window of each monitor,
// with the monitor's rectangle: monitor 1 to the main session window, every other monitor
// to its own window. The picture is shared, never copied; each window's surface converts
// its own part once, straight at the size the window paints it, on the surface's own
// thread, so the windows convert side by side and the reader goes back to decoding at once.
#include <vector>

#include "platform/media/Picture.h"

namespace session {

class HLVContainerWindowLink;

class vImageRGBCropping {
 public:
  // Nothing to prepare: each window's surface converts. Kept for callers that ask for it
  // first. Returns 0.
  static int prepareForAccelerateConversion();
  // Called by the multi-monitor controller under its window-list lock (on the thread that
  // decodes: the decoding thread while the reader reads ahead of it, else the reader); it
  // only hands references over, so the lock is held briefly.
  // A monitor whose rectangle lies outside the picture gets nothing; one that reaches
  // past its edge is cut to it.
  static void ConvertAndRenderImageBuffer(const platform::media::PicturePtr& picture,
                                          const std::vector<HLVContainerWindowLink*>& monitors);
};

}  // namespace session
