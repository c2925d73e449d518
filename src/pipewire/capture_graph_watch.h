#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/input_device.h"

struct spa_source;

namespace quorel {

class CaptureReports;
class GraphModel;
class PipeWireConnection;
struct GraphChange;

// What the capture engine needs from the sound server's graph, read by a GraphModel on the
// engine's connection: that the microphone's node is there, the default output and its name (its
// monitor is what the system stream records), the rate the graph runs at, and the outputs going.
//
// While reporting (the capture runs) it tells the engine's CaptureReports:
//   "microphone_disconnected"   the microphone's node went
//   "capture_device_lost"       the connection broke
//   "output_keep_alive_failed"  the default output went and no other output took its place within
//                               the grace time
//   an output change            a new default output (its description)
// A chosen output, a relinked system stream or a lost output may come with a change of the default
// that the metadata binding missed (see DefaultNodeReader): after the grace time the defaults are
// read afresh and the output is checked once they are in.
//
// It lives on the connection's event thread: every call but read() needs the connection's lock.
class CaptureGraphWatch {
  public:
    struct Reading {
        uint32_t micNodeId = 0;
        uint32_t micChannels = 0;  // 0 when the node does not tell
        std::string micPositions;  // its "audio.position"; "" when it does not tell
        uint32_t rate = 0;         // 0 when the graph does not tell
    };

    // `outputNamed` is told the default output's description ("output" when it has none) whenever
    // it is read or changes, reporting or not.
    CaptureGraphWatch(PipeWireConnection& connection, CaptureReports& reports,
                      std::function<void(const std::string&)> outputNamed, int graceMilliseconds);
    ~CaptureGraphWatch();
    CaptureGraphWatch(const CaptureGraphWatch&) = delete;
    CaptureGraphWatch& operator=(const CaptureGraphWatch&) = delete;

    // Reads the graph (lock not held; waits at most `timeoutSeconds` for each answer). Throws
    // CaptureSetupError with a sentence for the user.
    Reading read(const InputDevice& mic, int timeoutSeconds);

    // From now on changes are reported; `systemNode` is the system stream's node.
    void startReporting(uint32_t systemNode);
    void stopReporting();

    bool micPresent() const;

  private:
    void onChange(const GraphChange& change);
    void onDefaultsChanged();
    // Names the output to the engine ("output" for one without a description); returns the name.
    std::string nameOutput(const std::string& description);
    void armOutputCheck();
    void recheckOutput();
    void checkOutput();
    static void onTimer(void* data, uint64_t expirations);

    PipeWireConnection& connection_;
    CaptureReports& reports_;
    const int graceMilliseconds_;
    std::unique_ptr<GraphModel> model_;
    spa_source* timer_ = nullptr;
    uint32_t micNodeId_ = 0;
    bool micKnown_ = false;
    std::string defaultSink_;
    std::string configuredSink_;
    uint32_t systemNode_ = 0;
    bool watching_ = false;  // the set-up has read the graph: changes are news
    bool reporting_ = false;
    std::function<void(const std::string&)> outputNamed_;
};

}  // namespace quorel
