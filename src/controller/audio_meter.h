#pragma once

namespace quorel {

// The level meters of every window (menu, recording pill, setup's audio check): one formula from
// a peak to a bar, and one level above which a bar shows the signal clipping.
struct AudioMeter {
    // The quietest level a bar shows, in dBFS: anything at or below it is an empty bar.
    static constexpr float kFloorDb = -60.0F;
    // Above this meter level (about -0.5 dBFS) a bar turns red.
    static constexpr float kClipLevel = 0.95F;

    // A meter for one peak (0 to 1 of full scale): kFloorDb or less is 0, full scale is 1;
    // not-a-number counts as 0.
    static float level(float peak);
    static bool clips(float level) { return level > kClipLevel; }
};

// The two meters of a recording, each 0 (-60 dBFS or less) to 1 (0 dBFS).
struct AudioLevels {
    float mic = 0;
    float system = 0;
};

}  // namespace quorel
