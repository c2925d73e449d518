#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/input_device_source.h"
#include "core/util/expected.h"
#include "pipewire/audio_graph.h"

namespace quorel {

// The microphones of the PipeWire sound server, read from an audio graph (a PipeWireGraph of its
// own in the program), and word when they change.
//
// A thread of its own ("Quorel devices") keeps the last reading of the microphones and the default
// input. The graph's observer only marks the reading stale when a change may touch it (a source
// node coming or going, the defaults, the connection), so the streams of applications and of
// Quorel's own recordings never cost a reading; the thread then reads the graph and calls the
// handler only when the list or the default input differs from the last reading. While the graph
// cannot be read (no server any more) it tries again every second; the list becoming unreadable and
// readable again are changes too.
//
// Threads: every call may come from any thread. The handler runs on the source's thread, one call
// at a time, with the handler lock held: setChangeHandler() waits for a running call (unless it is
// called from inside the handler), so the handler must not wait for a thread that is calling
// setChangeHandler().
class PipeWireInputDeviceSource final : public InputDeviceSource {
  public:
    // Connects to the sound server and takes the first reading; the error says why that failed
    // (no sound server running, for example).
    static Expected<std::unique_ptr<PipeWireInputDeviceSource>, std::string> create();
    // The same on a graph of the caller's (tests hand in graphs of their own).
    static Expected<std::unique_ptr<PipeWireInputDeviceSource>, std::string> create(
        std::unique_ptr<AudioGraph> graph);

    ~PipeWireInputDeviceSource() override;
    PipeWireInputDeviceSource(const PipeWireInputDeviceSource&) = delete;
    PipeWireInputDeviceSource& operator=(const PipeWireInputDeviceSource&) = delete;

    Expected<std::vector<InputDevice>, std::string> inputDevices() override;
    Expected<std::optional<std::string>, std::string> defaultInputUid() override;
    void setChangeHandler(ChangeHandler handler) override;

  private:
    // What the reports compare: the microphones and the default input of one reading.
    struct Reading {
        std::vector<InputDevice> inputs;
        std::optional<std::string> defaultInputUid;
        bool operator==(const Reading&) const = default;
    };

    explicit PipeWireInputDeviceSource(std::unique_ptr<AudioGraph> graph);
    static bool mayChangeInputs(const GraphChange& change);
    std::optional<Reading> read();  // absent when the graph could not be read
    void markStale();
    void run();
    void report();

    std::unique_ptr<AudioGraph> graph_;
    std::optional<AudioGraph::ObserverId> observer_;

    std::mutex mutex_;  // guards stale_ and stopping_; never held while the graph is called
    std::condition_variable wake_;
    bool stale_ = false;
    bool stopping_ = false;

    std::optional<Reading> last_;  // the source's thread only (after construction)

    std::recursive_mutex handlerMutex_;  // held while the handler runs
    ChangeHandler handler_;

    std::thread thread_;
};

}  // namespace quorel
