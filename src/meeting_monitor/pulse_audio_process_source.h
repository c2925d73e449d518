#pragma once

#include <memory>
#include <vector>

#include "meeting_monitor/audio_process_source.h"
#include "pulse/pulse_app_streams.h"

namespace quorel {

// Application audio streams from the PulseAudio server: source outputs capture, sink inputs play,
// and a stream counts while it is not corked. The pid is "application.process.id". Streams a
// server module made (loopbacks, remaps) are not applications and are left out.
class PulseAudioProcessSource final : public AudioProcessSource {
  public:
    PulseAudioProcessSource();

    Expected<std::vector<AudioStream>, std::string> readStreams() override;

    // The streams of one reading. Reported identities: the Flatpak app id, "application.id", then
    // "application.process.binary".
    static std::vector<AudioStream> streamsIn(const std::vector<PulseAppStream>& streams);

  private:
    std::unique_ptr<PulseAppStreams> streams_;
};

}  // namespace quorel
