#pragma once

#include <string>

namespace quorel {

// The sound server's default devices (the "default" metadata), by node.name; "" when not set.
// The configured ones are what the user chose; the plain ones what the session manager uses now
// (the configured one when it exists, else its own pick).
struct GraphDefaults {
    std::string audioSink;              // default.audio.sink
    std::string audioSource;            // default.audio.source
    std::string configuredAudioSink;    // default.configured.audio.sink
    std::string configuredAudioSource;  // default.configured.audio.source

    bool operator==(const GraphDefaults&) const = default;
};

}  // namespace quorel
