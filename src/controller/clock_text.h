#pragma once

#include <string>

namespace quorel {

// How durations read in the menu, the notices and beside the tray icon.
struct ClockText {
    // Hours, minutes and seconds, "%d:%02d:%02d" of the whole seconds (negative counts as 0).
    static std::string clock(double seconds);
    // "%02d:%02d" below an hour, "%d:%02d:%02d" from 3600 s on; negative gives "00:00".
    static std::string compactClock(double seconds);
    // The clock read aloud: "1 hour 2 minutes 5 seconds"; hours only from 3600 s, minutes and
    // seconds only when not 0, "0 seconds" when nothing remains.
    static std::string spokenClock(double seconds);
};

}  // namespace quorel
