#pragma once

#include <string>
#include <vector>

#include "core/util/expected.h"
#include "meeting_monitor/audio_stream.h"

namespace quorel {

// The sound server's list of application audio streams. Called on the meeting monitor's thread,
// one reading at a time.
class AudioProcessSource {
  public:
    virtual ~AudioProcessSource() = default;
    // Every application stream in the server's order, or why the list could not be read.
    virtual Expected<std::vector<AudioStream>, std::string> readStreams() = 0;
};

}  // namespace quorel
