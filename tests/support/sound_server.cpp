/*
 * Drives a sound server through its command-line tools. runCommand() spawns a program with piped
 * output and collects both streams under a time limit, and pactl() and the module helpers go
 * through it. VirtualSpeakers is one null sink; VirtualMicrophone is a null sink whose monitor is
 * remapped into a source. Both wait until the device is listed and unload their modules on
 * destruction unless they were moved from. TonePlayer writes a 16-bit PCM WAV of a sine, plays it
 * to a named sink with paplay or pw-play, and reaps the player like ProcessRun does.
 */
#include "support/sound_server.h"

#include "support/clean_spawn_attributes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorel::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Searches PATH for argv[0]; standard input is always /dev/null, a negative descriptor sends that
// stream to /dev/null too, and -1 is returned when the spawn fails.
pid_t spawnProcess(const std::vector<std::string>& argv, int stdoutFd, int stderrFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const CleanSpawnAttributes attributes;  // the test process may block or ignore signals
    std::vector<char*> pointers;
    for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), &actions, attributes.get(), pointers.data(), environ) !=
        0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Takes the second whitespace-separated field of each `pactl list short` line; a failed pactl run
// gives an empty list.
std::vector<std::string> shortListNames(const char* what) {
    std::vector<std::string> names;
    const CommandOutput listed = pactl({"list", "short", what});
    if (listed.exitCode != 0) return names;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names.push_back(name);
    }
    return names;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The module argument that names a device for people; the description may hold spaces (not quotes).
std::string properties(const std::string& kind, const std::string& description) {
    // For example, properties("sink", "Test Speakers") gives
    // sink_properties="device.description='Test Speakers'".
    return kind + "_properties=\"device.description='" + description + "'\"";
}

}  // namespace

// When argv is empty or a pipe cannot be made, the result is returned as default-constructed.
CommandOutput runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    CommandOutput result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of the child except where dup2 copies a write end onto
    // descriptor 1 or 2, since dup2 clears the flag on the copy.
    if (argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    const pid_t pid = spawnProcess(argv, outPipe[1], errPipe[1]);
    // The parent closes its copies of the write ends, so each pipe reports end of file once the
    // child, and anything it started that still holds them, has closed them.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "could not start " + argv[0];
        return result;
    }
    const auto deadline = Clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    // Both pipes are drained in one poll loop, so a child that fills one pipe while the other is
    // being read does not stall.
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // An interrupted poll goes round again with the remaining time recomputed.
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    // On timeout the pipes are closed first, then the child is killed and still reaped below, so
    // no zombie is left.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code is recorded only for a normal exit within the limit; a killed or signalled
    // child leaves the default.
    if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (timedOut) result.err += "\n(" + argv[0] + " did not finish in time and was killed)";
    return result;
}

CommandOutput pactl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv);
}

SoundServerCheck checkSoundServer() {
    SoundServerCheck check;
    const char* requirement = std::getenv(kSoundServerRequiredVariable);
    // Only the exact value "required" counts; any other value behaves like an unset variable.
    check.required = requirement != nullptr && std::string(requirement) == "required";
    const CommandOutput info = pactl({"info"});
    check.available = info.exitCode == 0;
    if (!check.available) {
        check.message = std::string("no sound server reachable (pactl info: ") +
                        (info.err.empty() ? "could not run pactl" : info.err) + ")";
        check.message +=
            check.required
                ? "; scripts/test.sh started the tests' sound server (scripts/audio_sandbox.sh) "
                  "but it is "
                  "not answering"
                : "; to run this test: scripts/audio_sandbox.sh start DIR && eval \"$(scripts/"
                  "audio_sandbox.sh env DIR)\", or run scripts/test.sh";
    }
    return check;
}

Expected<uint32_t, std::string> loadModule(const std::string& module,
                                           const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"load-module", module};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const CommandOutput loaded = pactl(command);
    // On success pactl prints the new module index; std::stoul skips leading spaces and stops at
    // the trailing newline, so "42\n" gives 42, and output without a number throws and is caught
    // below.
    if (loaded.exitCode != 0) return "pactl load-module " + module + " failed: " + loaded.err;
    try {
        return static_cast<uint32_t>(std::stoul(loaded.out));
    } catch (const std::exception&) {
        return "pactl load-module " + module + " printed no module index: " + loaded.out;
    }
}

std::optional<std::string> unloadModule(uint32_t index) {
    const CommandOutput unloaded = pactl({"unload-module", std::to_string(index)});
    if (unloaded.exitCode != 0)
        return "pactl unload-module " + std::to_string(index) + " failed: " + unloaded.err;
    return std::nullopt;
}

std::vector<std::string> sinkNames() {
    return shortListNames("sinks");
}
std::vector<std::string> sourceNames() {
    return shortListNames("sources");
}

std::string uniqueDeviceName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    // The process id and a per-process counter keep names apart across parallel test programs and
    // repeated calls, for example "mic_4321_1" and then "mic_4321_2".
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

Expected<VirtualMicrophone, std::string> VirtualMicrophone::create(const std::string& name,
                                                                   const std::string& description,
                                                                   int channels) {
    // Audio played into the feed sink appears at its ".monitor" source, which the remap module
    // presents as the microphone.
    const std::string feed = name + "_feed";
    const std::string channelText = std::to_string(channels);
    auto feedModule = loadModule(
        "module-null-sink",
        {"sink_name=" + feed, "rate=48000", "channels=" + channelText, properties("sink", feed)});
    if (!feedModule) return feedModule.error();
    auto sourceModule = loadModule("module-remap-source",
                                   {"source_name=" + name, "master=" + feed + ".monitor",
                                    "channels=" + channelText, properties("source", description)});
    if (!sourceModule) {
        // The feed sink is unloaded when the second load fails, so a failed create leaves no
        // module behind.
        unloadModule(*feedModule);
        return sourceModule.error();
    }
    // Built before the wait, so an error return destroys it, and its destructor unloads the
    // modules it holds.
    VirtualMicrophone microphone(name, *feedModule, *sourceModule);
    if (!waitUntil([&] { return listed(sourceNames(), name); }, 5s))
        return "virtual microphone " + name + " was not listed within 5 s";
    return microphone;
}

VirtualMicrophone::VirtualMicrophone(VirtualMicrophone&& other) noexcept
    : name_(std::move(other.name_)),
      feedModule_(other.feedModule_),
      sourceModule_(other.sourceModule_),
      feedLoaded_(other.feedLoaded_),
      sourceLoaded_(other.sourceLoaded_) {
    // Clearing the moved-from flags leaves only the new object to unload the modules.
    other.feedLoaded_ = other.sourceLoaded_ = false;
}

std::optional<std::string> VirtualMicrophone::unplug() {
    // Later calls do nothing; the feed sink stays loaded until destruction.
    if (!sourceLoaded_) return std::nullopt;
    sourceLoaded_ = false;
    return unloadModule(sourceModule_);
}

VirtualMicrophone::~VirtualMicrophone() {
    // The remapped source is unloaded before the sink whose monitor it uses.
    if (sourceLoaded_) unloadModule(sourceModule_);
    if (feedLoaded_) unloadModule(feedModule_);
}

Expected<VirtualSpeakers, std::string> VirtualSpeakers::create(const std::string& name,
                                                               const std::string& description,
                                                               int channels) {
    auto module = loadModule("module-null-sink", {"sink_name=" + name, "rate=48000",
                                                  "channels=" + std::to_string(channels),
                                                  properties("sink", description)});
    if (!module) return module.error();
    VirtualSpeakers speakers(name, *module);
    if (!waitUntil([&] { return listed(sinkNames(), name); }, 5s))
        return "virtual speakers " + name + " were not listed within 5 s";
    return speakers;
}

VirtualSpeakers::VirtualSpeakers(VirtualSpeakers&& other) noexcept
    : name_(std::move(other.name_)), module_(other.module_), loaded_(other.loaded_) {
    other.loaded_ = false;
}

VirtualSpeakers::~VirtualSpeakers() {
    if (loaded_) unloadModule(module_);
}

void writeToneWav(const std::filesystem::path& path, const TonePlayer::Tone& tone) {
    // For example, 0.5 s at 48000 Hz gives 24000 frames, and with 2 channels of 2-byte samples
    // 96000 data bytes.
    const uint32_t frames = static_cast<uint32_t>(std::lround(tone.seconds * tone.sampleRate));
    const uint16_t channels = static_cast<uint16_t>(tone.channels);
    const uint32_t dataBytes = frames * channels * 2u;
    std::string bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&](uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    bytes += "RIFF";
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data.
    put32(36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(channels);
    put32(static_cast<uint32_t>(tone.sampleRate));
    // Byte rate (rate × channels × 2 bytes) and then block align (channels × 2 bytes), followed by
    // 16 bits per sample.
    put32(static_cast<uint32_t>(tone.sampleRate) * channels * 2u);
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    bytes += "data";
    put32(dataBytes);
    bytes.reserve(bytes.size() + dataBytes);
    const double step = 2.0 * M_PI * tone.frequencyHz / tone.sampleRate;
    for (uint32_t f = 0; f < frames; ++f) {
        const auto sample =
            static_cast<int16_t>(std::lround(32767.0 * tone.amplitude * std::sin(step * f)));
        for (uint16_t c = 0; c < channels; ++c) put16(static_cast<uint16_t>(sample));
    }
    writeFile(path, bytes);
}

TonePlayer::TonePlayer(const std::string& sink, Tone tone, Client client) {
    const auto file = folder_ / "tone.wav";
    writeToneWav(file, tone);
    const std::vector<std::string> command =
        client == Client::pulse
            ? std::vector<std::string>{"paplay", "-d", sink, file.string()}
            : std::vector<std::string>{"pw-play", "--target", sink, file.string()};
    // Both output streams of the player go to /dev/null.
    pid_ = spawnProcess(command, -1, -1);
    if (pid_ < 0) ADD_FAILURE() << "could not start " << command[0];
}

TonePlayer::~TonePlayer() {
    stop();
}

bool TonePlayer::running() {
    // Reaps without blocking and keeps the first status found, so later calls only read it.
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

std::optional<int> TonePlayer::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    waitUntil([&] { return !running(); }, limit);
    if (!status_) {
        // The limit passed: the player is stopped with SIGTERM and reaped, and the result is
        // empty.
        stop();
        return std::nullopt;
    }
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
}

void TonePlayer::stop() {
    // Does nothing when the player never started or has already been reaped.
    if (!running()) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // A blocking wait after SIGTERM, so the status is recorded and the player is never left a
    // zombie.
    waitpid(pid_, &status, 0);
    status_ = status;
}

}  // namespace quorel::testing
