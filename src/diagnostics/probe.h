#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/capture_source.h"
#include "capture/sound_server_kind.h"
#include "diagnostics/diagnostic_devices.h"

namespace quorel {

// The capture probe: runs the capture arrangements that matter on the sound server one after the
// other, two seconds each, and prints what each delivered, so that a capture problem on a given
// machine can be narrowed down to the microphone, the system-audio monitor, the joint
// scheduling of the two, or the capture engine itself.
class Probe {
  public:
    static constexpr int labelWidth = 34;
    static constexpr double countSeconds = 2.0;

    struct Choice {
        InputDevice mic;
        DeviceRef output;
    };

    // The microphone: the input with `micUid` if there is one, else the default input if it is
    // an input, else the first input. The output: the default output. Absent without either.
    static std::optional<Choice> choose(const std::optional<std::string>& micUid,
                                        const DiagnosticDevices& devices);

    // The arrangements' labels, in the order they run.
    static std::vector<std::string> labels();

    // Label padded with blanks to labelWidth, a blank, the measurement.
    static std::string line(const std::string& label, const std::string& measurement);

    // The arrangements on PulseAudio, whose streams are not scheduled in groups: the capture
    // engine as a recording uses it, the voice listener's stream, and both at once.
    static std::vector<std::string> pulseLabels();

    // Prints "mic: NAME [UID]", "output: NAME [UID]" and one line per arrangement to `out`, and
    // returns the exit code: 0, or 2 after "probe: no mic or no output device".
    static int run(const std::optional<std::string>& micUid, const DiagnosticDevices& devices,
                   const CaptureSourceFactory& makeCapture, SoundServerKind server,
                   std::ostream& out);
    static int run(const std::optional<std::string>& micUid, const DiagnosticDevices& devices,
                   const CaptureSourceFactory& makeCapture, std::ostream& out) {
        return run(micUid, devices, makeCapture, SoundServerKind::pipewire, out);
    }
};

}  // namespace quorel
