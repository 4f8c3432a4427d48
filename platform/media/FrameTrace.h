#pragma once
// A diagnostic trace of the video path, for the whole-program benchmark: when each frame's
// last byte was received, and when its picture was painted or dropped unpainted (replaced
// by a newer one). Off unless the environment variable HALVANE_FRAME_TRACE names a file;
// then one line per event is appended to it: "recv <seq> <ns>", "paint <seq> <ns>",
// "drop <seq> <ns>", "show <seq> <ns>" (the painted picture handed to the window system, after
// the flush), "gui <seq> <ns>" (the GUI thread's time for that frame: paint start to shown;
// a duration, not a time). Times are steady-clock nanoseconds. When off, each hook costs one
// branch. A surface with a window tag (a monitor window of split mode: its monitor number)
// adds it as a fourth field to its "paint", "show" and "gui" lines, so that each window's
// frames can be counted apart; untagged lines keep three fields.
//
// The sequence travels with the picture: the reading thread's received() makes it that
// thread's current frame, the decoding thread adopt()s it when it takes the frame's bytes,
// and the surface takes current() when it is handed the picture on that thread.
#include <cstdint>

namespace platform::media::frame_trace {

namespace detail {
extern const bool gEnabled;
uint64_t received();
void record(const char* event, uint64_t sequence, int tag = 0);
void recordValue(const char* event, uint64_t sequence, int64_t value, int tag = 0);
uint64_t current();
void adopt(uint64_t sequence);
}  // namespace detail

inline bool enabled() {
  return detail::gEnabled;
}

// A frame's last byte was read on this thread; returns its sequence (0 when off).
inline uint64_t received() {
  return enabled() ? detail::received() : 0;
}
// The frame received on another thread becomes this thread's current one.
inline void adopt(uint64_t sequence) {
  if (enabled())
    detail::adopt(sequence);
}
// The sequence of the frame this thread received (or adopted) last (0 when off or none).
inline uint64_t current() {
  return enabled() ? detail::current() : 0;
}
inline void painted(uint64_t sequence, int tag = 0) {
  if (enabled() && sequence != 0)
    detail::record("paint", sequence, tag);
}
inline void shown(uint64_t sequence, int64_t guiNanoseconds, int tag = 0) {
  if (enabled() && sequence != 0) {
    detail::record("show", sequence, tag);
    detail::recordValue("gui", sequence, guiNanoseconds, tag);
  }
}
inline void dropped(uint64_t sequence) {
  if (enabled() && sequence != 0)
    detail::record("drop", sequence);
}

}  // namespace platform::media::frame_trace
