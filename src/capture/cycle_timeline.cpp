/*
 * Places each block on a timeline of delivered frames, adding only the frames the driver advanced
 * beyond the previous block's end.
 */
#include "capture/cycle_timeline.h"

namespace quorel {

double CycleTimeline::place(const CycleStamp& stamp, uint32_t frames) noexcept {
    uint64_t sampleTime = next_;
    if (started_ && stamp.valid && last_.valid && stamp.clockId == last_.clockId &&
        stamp.rate == sampleRate_ && last_.rate == sampleRate_ && stamp.position > lastEnd_) {
        // For example, a previous end of 1000 and a position of 1480 add a gap of 480 frames.
        sampleTime += stamp.position - lastEnd_;
    }
    started_ = true;
    next_ = sampleTime + frames;
    last_ = stamp;
    lastEnd_ = stamp.position + frames;
    return static_cast<double>(sampleTime);
}

}  // namespace quorel
