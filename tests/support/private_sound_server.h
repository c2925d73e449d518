#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

#include "scoped_env.h"
#include "support/sound_server.h"
#include "test_folder.h"

namespace quorel::testing {

// A sound server of one test's own (scripts/audio_sandbox.sh in a test folder), for tests that
// change defaults, remove every output, stall, pause or stop the server — things that would
// disturb the other tests on the shared one. While the object lives, clients in this process and
// the command-line tools it starts (pactl, players) reach this server.
class PrivateSoundServer {
  public:
    PrivateSoundServer()
        : runtime_("PIPEWIRE_RUNTIME_DIR", (folder_ / "runtime").c_str()),
          remote_("PIPEWIRE_REMOTE", "pipewire-0"),
          pulse_("PULSE_SERVER",
                 ("unix:" + (folder_ / "runtime" / "pulse" / "native").string()).c_str()) {
        start();
    }
    ~PrivateSoundServer() { stop(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts it (again, after stop()); false with error() when it did not come up.
    bool start() {
        const auto started =
            runCommand({QUOREL_AUDIO_SANDBOX_SCRIPT, "start", folder_.path().string()},
                       std::chrono::seconds(60));
        started_ = started.exitCode == 0;
        error_ = started.err;
        return started_;
    }
    void stop() {
        runCommand({QUOREL_AUDIO_SANDBOX_SCRIPT, "stop", folder_.path().string()},
                   std::chrono::seconds(30));
    }

    bool started() const { return started_; }
    const std::string& error() const { return error_; }

    // The pipewire daemon: the second process the script starts (after the bus).
    pid_t pipewirePid() const {
        std::ifstream pids(folder_ / "pids");
        pid_t bus = 0, pipewire = 0;
        pids >> bus >> pipewire;
        return pipewire;
    }

  private:
    TestFolder folder_;
    ScopedEnv runtime_;
    ScopedEnv remote_;
    ScopedEnv pulse_;
    bool started_ = false;
    std::string error_;
};

}  // namespace quorel::testing
