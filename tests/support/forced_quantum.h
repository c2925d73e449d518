#pragma once

// Runs the test sound server's graph with a fixed, longer cycle while the object lives.
//
// The virtual machines the suite runs on stall a process now and then: sleeps wake 50-60 ms late
// several times a minute, and 90 ms and more about twice a minute. At the default 1024 frames
// (21 ms) the server then skips a cycle and a capture records a gap, which is right for the
// product and wrong for a test that needs a clean recording. 8192 frames (171 ms, the server's
// largest) let such a test hear what it played; 4096 still lost a cycle now and then.
// Only tests that run alone (RUN_SERIAL) may use it: the setting is the whole server's.
// On PulseAudio it does nothing: there is no graph cycle to miss, and a record stream's audio
// waits in the server's buffer while the client stalls.

#include "support/sound_server.h"

#include <string>

namespace quorel::testing {

class ForcedQuantum {
  public:
    explicit ForcedQuantum(unsigned frames)
        : pipewire_(testSoundServer() == SoundServerKind::pipewire),
          ok_(!pipewire_ || set(frames)) {}
    ~ForcedQuantum() {
        if (pipewire_) set(0);
    }
    ForcedQuantum(const ForcedQuantum&) = delete;
    ForcedQuantum& operator=(const ForcedQuantum&) = delete;

    // Whether the server took the setting (pw-metadata ran and said nothing was wrong), or runs no
    // graph.
    bool ok() const { return ok_; }

  private:
    static bool set(unsigned frames) {
        return runCommand({"pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                           std::to_string(frames)})
                   .exitCode == 0;
    }

    bool pipewire_;
    bool ok_;
};

}  // namespace quorel::testing
