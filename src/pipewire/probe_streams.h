#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/expected.h"
#include "pipewire/probe_count.h"

namespace quorel {

class PipeWireConnection;

// Plain PipeWire capture streams that only count what they receive: the building blocks of the
// capture probe's arrangements. All streams of one measure() run on one PipeWireConnection and
// its event thread, like the capture engine's.
class ProbeStreams {
  public:
    struct StreamRequest {
        std::string target;  // node.name of the source, or of the sink whose monitor is captured
        bool monitorOfSink = false;  // capture what the target sink plays
        std::uint32_t channels = 1;
        std::uint32_t rate = 48000;
        std::string group;  // node.group; streams sharing one are driven in the same cycle
    };

    struct Result {
        std::vector<ProbeCount> counts;  // per stream, in the order given
        // Cycles in which the first and the second stream both got a callback at the same graph
        // position (0 with fewer than two streams).
        std::uint64_t sharedCycles = 0;
    };

    // Connects to the sound server. Failure: "connect failed (error N: text)".
    static Expected<std::unique_ptr<ProbeStreams>, std::string> connect();
    ~ProbeStreams();
    ProbeStreams(const ProbeStreams&) = delete;
    ProbeStreams& operator=(const ProbeStreams&) = delete;

    // Connects the streams, counts for `duration`, then removes them. Failure: "stream failed
    // (error N: text)" when a stream cannot be created or connected.
    Expected<Result, std::string> measure(const std::vector<StreamRequest>& requests,
                                          std::chrono::milliseconds duration);

  private:
    explicit ProbeStreams(std::unique_ptr<PipeWireConnection> connection);
    std::unique_ptr<PipeWireConnection> connection_;
};

}  // namespace quorel
