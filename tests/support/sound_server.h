#pragma once

// The tests' sound server: the private PipeWire started by scripts/audio_sandbox.sh (test.sh starts
// it around every ctest run and exports what clients need), its virtual devices, and helpers that
// play tones and add devices of a test's own.
//
// Devices of the harness (shared by every test running in parallel: never change or remove them,
// make your own with VirtualMicrophone / VirtualSpeakers when a test disturbs devices):
//   ci_speakers  sink, the default output; its monitor ci_speakers.monitor is the system audio
//   ci_micfeed   sink; what is played into it is heard on ci_mic
//   ci_mic       source, the virtual microphone and default input (1 channel)
//
// Tests that need the server start with QUOREL_REQUIRE_SOUND_SERVER(); it skips with a message when
// a developer runs ctest without the sandbox, and fails when the harness said the server is
// required (QUOREL_TEST_SOUND_SERVER=required, exported by scripts/test.sh).
//
// Helpers here run pactl/paplay as child processes: call them from the test's own thread.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/sound_server_kind.h"
#include "core/util/expected.h"
#include "test_folder.h"

namespace quorel::testing {

inline constexpr const char* kSoundServerRequiredVariable = "QUOREL_TEST_SOUND_SERVER";
inline constexpr const char* kSpeakersSink = "ci_speakers";
inline constexpr const char* kSystemAudioSource = "ci_speakers.monitor";
inline constexpr const char* kMicFeedSink = "ci_micfeed";
inline constexpr const char* kMicSource = "ci_mic";
inline constexpr const char* kMicDescription = "CI-Microphone";
inline constexpr const char* kSpeakersDescription = "CI-Speakers";

// The server scripts/audio_sandbox.sh runs for this test run (QUOREL_TEST_SOUND_BACKEND, which it
// exports): PulseAudio with CI_AUDIO_BACKEND=pulseaudio, else PipeWire.
inline SoundServerKind testSoundServer() {
    const char* backend = std::getenv("QUOREL_TEST_SOUND_BACKEND");
    return backend != nullptr && std::string_view(backend) == "pulseaudio"
               ? SoundServerKind::pulseaudio
               : SoundServerKind::pipewire;
}

struct SoundServerCheck {
    bool available = false;  // pactl reached the server
    bool required = false;   // the harness said tests must not run without it
    std::string message;     // why it is not available, and what to do
};

// Asks the server (through pactl, bounded to a few seconds) whether it is there.
SoundServerCheck checkSoundServer();

// The output of a finished command.
struct CommandOutput {
    int exitCode = -1;  // -1: did not start, was killed or timed out
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), bounded by `limit`.
CommandOutput runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
CommandOutput pactl(const std::vector<std::string>& arguments);

// Loads a module of the PulseAudio layer ("module-null-sink", {"sink_name=x", ...}); its index, or
// the pactl error text.
Expected<uint32_t, std::string> loadModule(const std::string& module,
                                           const std::vector<std::string>& arguments);
// Unloads it; the error text when pactl refused.
std::optional<std::string> unloadModule(uint32_t index);

// Names of the sinks / sources as pactl lists them now.
std::vector<std::string> sinkNames();
std::vector<std::string> sourceNames();

// A name no other test (or earlier run) uses: prefix + pid + counter, e.g. "test_mic_4711_3".
std::string uniqueDeviceName(const std::string& prefix);

// An extra virtual microphone of the test's own: a null sink `<name>_feed` (play into it) and a
// remap source `<name>` on its monitor. Both are unloaded when the object goes (microphone first).
class VirtualMicrophone {
  public:
    // Waits (bounded) until the source is listed. `name` should come from uniqueDeviceName().
    static Expected<VirtualMicrophone, std::string> create(const std::string& name,
                                                           const std::string& description,
                                                           int channels = 1);
    VirtualMicrophone(VirtualMicrophone&& other) noexcept;
    VirtualMicrophone& operator=(VirtualMicrophone&&) = delete;
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    ~VirtualMicrophone();

    const std::string& name() const { return name_; }  // the source (node.name)
    std::string feedSink() const { return name_ + "_feed"; }
    uint32_t sourceModule() const { return sourceModule_; }
    uint32_t feedModule() const { return feedModule_; }
    // Removes the source now (as if unplugged); the feed sink stays until destruction. Error text
    // or none.
    std::optional<std::string> unplug();

  private:
    VirtualMicrophone(std::string name, uint32_t feedModule, uint32_t sourceModule)
        : name_(std::move(name)), feedModule_(feedModule), sourceModule_(sourceModule) {}
    std::string name_;
    uint32_t feedModule_ = 0;
    uint32_t sourceModule_ = 0;
    bool feedLoaded_ = true;
    bool sourceLoaded_ = true;
};

// An extra null sink (speakers) of the test's own; its monitor is `<name>.monitor`. Unloaded on
// destruction.
class VirtualSpeakers {
  public:
    static Expected<VirtualSpeakers, std::string> create(const std::string& name,
                                                         const std::string& description,
                                                         int channels = 2);
    VirtualSpeakers(VirtualSpeakers&& other) noexcept;
    VirtualSpeakers& operator=(VirtualSpeakers&&) = delete;
    VirtualSpeakers(const VirtualSpeakers&) = delete;
    ~VirtualSpeakers();

    const std::string& name() const { return name_; }
    std::string monitor() const { return name_ + ".monitor"; }
    uint32_t module() const { return module_; }

  private:
    VirtualSpeakers(std::string name, uint32_t module) : name_(std::move(name)), module_(module) {}
    std::string name_;
    uint32_t module_ = 0;
    bool loaded_ = true;
};

// A sine tone played into a sink by a child process (16-bit WAV made here, 48 kHz, the same tone
// on every channel): paplay, a client of the PulseAudio layer (its stream node carries the
// application's pid), or pw-play, a native PipeWire client (the pid is on its client object).
// Playing starts in the constructor; the process is ended on destruction.
// Use kMicFeedSink to speak into the virtual microphone, kSpeakersSink for system audio.
class TonePlayer {
  public:
    enum class Client { pulse, native };
    struct Tone {
        double frequencyHz = 1000.0;
        double seconds = 3.0;
        double amplitude = 0.5;  // of full scale
        int channels = 1;
        int sampleRate = 48000;
    };
    TonePlayer(const std::string& sink, Tone tone, Client client = Client::pulse);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for paplay to finish (bounded); its exit code, or none when it had to be killed.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void stop();

  private:
    TestFolder folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Writes a WAV file (16-bit PCM) holding a sine tone; used by TonePlayer, useful for other players.
void writeToneWav(const std::filesystem::path& path, const TonePlayer::Tone& tone);

}  // namespace quorel::testing

// Skips the test (developer run without a sound server) or fails it (the harness requires one).
#define QUOREL_REQUIRE_SOUND_SERVER()                                            \
    do {                                                                         \
        const ::quorel::testing::SoundServerCheck quorelSoundCheck_ =            \
            ::quorel::testing::checkSoundServer();                               \
        if (!quorelSoundCheck_.available) {                                      \
            if (quorelSoundCheck_.required) FAIL() << quorelSoundCheck_.message; \
            GTEST_SKIP() << quorelSoundCheck_.message;                           \
        }                                                                        \
    } while (false)
