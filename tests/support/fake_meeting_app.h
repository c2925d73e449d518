#pragma once

// A stand-in for a meeting application on the tests' sound server: one process records the
// microphone and another plays a tone to the default output, both telling the server they are the
// application's binary (PULSE_PROP=application.process.binary=…), so meeting detection sees the
// application capturing and playing, as during a call. Uses pactl's tools (parec, paplay), so it
// reaches whichever server the process's environment names.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/process_run.h"
#include "support/sound_server.h"
#include "test_folder.h"

namespace quorel::testing {

class FakeMeetingApp {
  public:
    struct Options {
        // The executable name the streams claim; "zoom" is Zoom in the meeting catalogue.
        std::string binary = "zoom";
        // The source the call records (its audio goes to /dev/null).
        std::string microphone = kMicSource;
        // The tone the call plays to the default output, and for how long.
        double toneHz = 660.0;
        double seconds = 120.0;
    };

    // Starts both processes; a failure to start is a test failure.
    FakeMeetingApp() : FakeMeetingApp(Options{}) {}
    explicit FakeMeetingApp(Options options);
    ~FakeMeetingApp();
    FakeMeetingApp(const FakeMeetingApp&) = delete;
    FakeMeetingApp& operator=(const FakeMeetingApp&) = delete;

    pid_t capturePid() const;
    pid_t playbackPid() const;
    // Ends both (the call is over); waits until they are gone.
    void stop();

  private:
    TestFolder folder_;  // the tone file and the processes' output; outlives them
    std::unique_ptr<ProcessRun> capture_;
    std::unique_ptr<ProcessRun> playback_;
};

}  // namespace quorel::testing
