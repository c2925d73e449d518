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

namespace quorel {

class PulseConnection;

// The microphones of the PulseAudio server and word when they change.
//
// A thread of its own ("Quorel devices") keeps the last reading of the microphones and the default
// input. The server's source and server events (the default input is a server setting) mark the
// reading stale; the thread then reads the list and calls the handler only when the microphones or
// the default input differ from the last reading. When the connection ends it connects again every
// second; the list becoming unreadable and readable again are changes too.
//
// Threads: every call may come from any thread. The handler runs on the source's thread, one call
// at a time, with the handler lock held: setChangeHandler() waits for a running call (unless it is
// called from inside the handler).
class PulseInputDeviceSource final : public InputDeviceSource {
  public:
    // Connects and takes the first reading; the error says why that failed.
    static Expected<std::unique_ptr<PulseInputDeviceSource>, std::string> create();

    ~PulseInputDeviceSource() override;
    PulseInputDeviceSource(const PulseInputDeviceSource&) = delete;
    PulseInputDeviceSource& operator=(const PulseInputDeviceSource&) = delete;

    Expected<std::vector<InputDevice>, std::string> inputDevices() override;
    Expected<std::optional<std::string>, std::string> defaultInputUid() override;
    void setChangeHandler(ChangeHandler handler) override;

  private:
    struct Reading {
        std::vector<InputDevice> inputs;
        std::optional<std::string> defaultInputUid;
        bool operator==(const Reading&) const = default;
    };

    PulseInputDeviceSource();
    // Connects (when not connected) and subscribes; the error says why not.
    std::optional<std::string> connectLocked();
    Expected<Reading, std::string> read();
    void markStale();
    void run();

    std::mutex connectionMutex_;  // guards connection_
    std::unique_ptr<PulseConnection> connection_;

    std::mutex mutex_;  // guards stale_, stopping_ and lost_
    std::condition_variable wake_;
    bool stale_ = false;
    bool lost_ = false;
    bool stopping_ = false;

    std::optional<Reading> last_;  // the source's thread only (after construction)

    std::recursive_mutex handlerMutex_;
    ChangeHandler handler_;

    std::thread thread_;
};

}  // namespace quorel
