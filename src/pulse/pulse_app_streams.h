#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/expected.h"

namespace quorel {

class PulseConnection;

// One application stream of the PulseAudio server: a sink input (plays) or a source output
// (records), with what its client says about its process.
struct PulseAppStream {
    std::uint32_t index = 0;
    bool records = false;
    bool corked = false;              // paused by its application: it moves no audio
    std::optional<std::int32_t> pid;  // "application.process.id"
    std::string binary;               // "application.process.binary"
    std::string applicationId;        // "application.id"
    std::string flatpakAppId;         // "pipewire.access.portal.app_id" (pipewire-pulse only)
    std::string driver;               // the module that made it ("module-loopback.c"), if any
    bool ownedByModule = false;       // a server module's stream, not an application's

    bool operator==(const PulseAppStream&) const = default;
};

// Lists the application streams of a PulseAudio server, one connection of its own, connected again
// when the server went away meanwhile. Called on one thread at a time.
class PulseAppStreams {
  public:
    PulseAppStreams();
    ~PulseAppStreams();
    PulseAppStreams(const PulseAppStreams&) = delete;
    PulseAppStreams& operator=(const PulseAppStreams&) = delete;

    // Every sink input, then every source output, in the server's order; the error is a sentence.
    Expected<std::vector<PulseAppStream>, std::string> read();

    // The process id from the text of "application.process.id"; absent unless a positive number.
    static std::optional<std::int32_t> pidFrom(const char* text);

  private:
    std::unique_ptr<PulseConnection> connection_;
};

}  // namespace quorel
