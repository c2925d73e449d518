// CPU cost of a live two-track recording, side by side with the cost of its parts done by the
// reference tools in the same run:
//   quorel     the application itself, `quorel --autostart 60` without a display and with a
//              settings file of its own (setup done, meeting detection and voice commands off, an
//              archive server on the loopback and no API key, so nothing is uploaded): microphone
//              + system audio captured from the sound server, both tracks encoded to 30 s AAC
//              segments, the manifest saved, the meters read, the tray application's own loop;
//   capture    two `pw-record` processes (on PulseAudio, `parec`) capturing the microphone and the
//              speakers' monitor for the same 60 s (writing WAV files);
//   encode     the `ffmpeg` command-line tool encoding the audio they captured (60 s mono,
//              60 s stereo) with the same AAC settings (96 kbit/s, "fast" coder, no PNS, one
//              thread).
// Target: quorel <= 1.15 x (capture + encode). Every figure is user + system CPU time of the
// process tree as `/usr/bin/time` reports it; tones play into the virtual microphone and speakers
// throughout. Needs the private sound server (scripts/bench.sh starts it, once PipeWire and once
// PulseAudio; QUOREL_TEST_SOUND_BACKEND says which runs).
//
// A second figure backs the choice of the "fast" AAC coder: the signal-to-noise ratio of a
// decoded speech-like test signal (voiced harmonics, syllable envelope) after encoding with either
// coder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 60;
constexpr int kRate = 48000;

struct CpuFigure {
    double cpuSeconds = 0;
    long maxRssKb = 0;
    // quorel only: CPU seconds of each named thread (threads of one name added up).
    std::map<std::string, double> threads;
};

std::optional<CpuFigure> quorelFigure, captureFigure, encodeFigure, encodeDefaultFigure;
// The length and status of the recording quorel saved, as it printed them.
std::string quorelSaved;

std::filesystem::path scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorel-live-bench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

// The text as one shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
std::string quoted(const std::filesystem::path& path) {
    return quoted(path.string());
}

// Runs a shell command under /usr/bin/time and returns the CPU time of the whole process tree.
std::optional<CpuFigure> timed(const std::string& command, const std::string& label) {
    const auto report = scratch() / (label + ".time");
    const std::string line = "/usr/bin/time -f '%U %S %M' -o " + quoted(report) + " sh -c " +
                             quoted(command) + " >" + quoted(scratch() / (label + ".out")) +
                             " 2>&1";
    const int status = std::system(line.c_str());
    std::ifstream in(report);
    std::string last, text;
    while (std::getline(in, text)) {
        if (!text.empty()) last = text;  // "Command exited with non-zero status" comes first
    }
    double user = 0, system = 0;
    long rss = 0;
    std::istringstream fields(last);
    if (!(fields >> user >> system >> rss)) return std::nullopt;
    if (status != 0) {
        std::ifstream output(scratch() / (label + ".out"));
        std::cerr << label << ": exit status " << status << "; its output:\n"
                  << output.rdbuf() << "\n";
    }
    return CpuFigure{user + system, rss, {}};
}

// A voiced-speech-like test signal: a harmonic series (1/k amplitudes up to 4 kHz) on a pitch that
// glides between 110 and 170 Hz, opened and closed four times a second like syllables.
void writeSpeechLike(const std::filesystem::path& path, double seconds) {
    std::ofstream out(path, std::ios::binary);
    const auto frames = static_cast<long>(seconds * kRate);
    std::vector<float> block;
    double phase = 0;
    for (long f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kRate;
        const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 0.5 * t);
        phase += 2 * std::numbers::pi * pitch / kRate;
        double value = 0;
        for (int k = 1; k * pitch < 4000; ++k) value += std::sin(k * phase) / k;
        const double envelope = 0.5 * (1 - std::cos(2 * std::numbers::pi * 4 * t));
        block.push_back(static_cast<float>(0.15 * envelope * value));
        if (block.size() >= 48000) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 4));
            block.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 4));
}

void writeTone(const std::filesystem::path& path, int channels, double seconds,
               const std::vector<double>& hz) {
    std::ofstream out(path, std::ios::binary);
    const auto frames = static_cast<long>(seconds * kRate);
    std::vector<float> block;
    for (long f = 0; f < frames; ++f) {
        double value = 0;
        for (double h : hz)
            value += 0.2 * std::sin(2 * std::numbers::pi * h * static_cast<double>(f) / kRate);
        for (int c = 0; c < channels; ++c) block.push_back(static_cast<float>(value));
        if (block.size() >= 48000) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 4));
            block.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 4));
}

// Tones into the virtual microphone and the speakers for the whole measurement.
class TonePlayers {
  public:
    TonePlayers() {
        const auto mic = scratch() / "mic_tone.f32";
        const auto speakers = scratch() / "speaker_tone.f32";
        writeTone(mic, 1, kSeconds + 10, {440});
        writeTone(speakers, 2, kSeconds + 10, {1000});
        start("pacat --raw --format=float32le --rate=48000 --channels=1 -d ci_micfeed " +
              quoted(mic));
        start("pacat --raw --format=float32le --rate=48000 --channels=2 -d ci_speakers " +
              quoted(speakers));
    }
    ~TonePlayers() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

  private:
    void start(const std::string& command) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) pids_.push_back(pid);
    }
    std::vector<pid_t> pids_;
};

void report(benchmark::State& state, const std::optional<CpuFigure>& figure) {
    if (!figure) {
        state.SkipWithError("the command did not run (see the output files in the scratch folder)");
        return;
    }
    state.SetIterationTime(figure->cpuSeconds);
    state.counters["cpu_percent_of_one_core"] = 100.0 * figure->cpuSeconds / kSeconds;
    state.counters["max_rss_kb"] = static_cast<double>(figure->maxRssKb);
}

// CPU seconds (user + system) of each thread of a running process, by thread id.
std::map<std::string, std::pair<std::string, double>> threadTimes(pid_t pid) {
    std::map<std::string, std::pair<std::string, double>> times;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) user = std::stod(field);
            if (index == 15) {
                system = std::stod(field);
                break;
            }
        }
        times[entry.path().filename().string()] = {
            line.substr(open + 1, close - open - 1),
            (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK))};
    }
    return times;
}

// Runs the program with the arguments, its output into the scratch folder, sampling the CPU time
// of its threads every 100 ms until it ends; the total is the process's own rusage from wait4
// (its threads, and any children it waited for).
std::optional<CpuFigure> timedProcess(const std::vector<std::string>& arguments,
                                      const std::string& label) {
    const auto output = scratch() / (label + ".out");
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::map<std::string, std::pair<std::string, double>> seen;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) break;
        if (ended < 0) return std::nullopt;
        for (auto& [tid, sample] : threadTimes(pid)) seen[tid] = sample;
        ::usleep(100'000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(output);
        std::cerr << label << ": exit status " << status << "; its output:\n" << in.rdbuf() << "\n";
        return std::nullopt;
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    CpuFigure figure{seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, {}};
    for (const auto& [tid, sample] : seen) figure.threads[sample.first] += sample.second;
    return figure;
}

// The application's settings for the measurement: set up, nothing started by itself, and an
// archive server nobody answers on; without an API key the uploader stays paused.
std::filesystem::path writeSettings() {
    const auto config = scratch() / "config";
    std::filesystem::create_directories(config / "Quorel");
    std::ofstream(config / "Quorel" / "settings.json")
        << R"({"setupCompleted": true, "meetingDetectionMode": "off", "listeningEnabled": false, )"
        << R"("showRecordingHUD": false, "serverURL": "http://127.0.0.1:9"})"
        << "\n";
    return config;
}

void BM_QuorelLiveRecording(benchmark::State& state) {
    for (auto _ : state) {
        TonePlayers tones;
        ::sleep(1);
        // Without a display: the application as it runs headless, its own data and settings.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("XDG_DATA_HOME", (scratch() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", writeSettings().c_str(), 1);
        quorelFigure =
            timedProcess({QUOREL_BINARY, "--autostart", std::to_string(kSeconds)}, "quorel");
        // A run that did not save a recording is no figure. Its status ("completed", or
        // "interrupted" when the sound server skipped audio on a busy machine) is shown.
        std::ifstream in(scratch() / "quorel.out");
        const std::string said((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::smatch saved = [&] {
            std::smatch match;
            std::regex_search(said, match,
                              std::regex(R"(Recording saved: \S+ \(([0-9:]+), (\w+)\))"));
            return match;
        }();
        if (quorelFigure && saved.empty()) {
            std::cerr << "quorel did not save a recording; its output:\n" << said;
            quorelFigure.reset();
        }
        if (quorelFigure) quorelSaved = saved[1].str() + ", " + saved[2].str();
        report(state, quorelFigure);
        if (!quorelFigure) continue;
        for (const auto& [name, seconds] : quorelFigure->threads) {
            if (seconds >= 0.05) state.counters["thread " + name] = seconds;
        }
    }
}

bool onPulseAudio() {
    const char* backend = std::getenv("QUOREL_TEST_SOUND_BACKEND");
    return backend != nullptr && std::string(backend) == "pulseaudio";
}

// The sound server's own recorder: what a user would run instead of Quorel.
const char* recorderName() {
    return onPulseAudio() ? "parec" : "pw-record";
}

std::string captureCommand() {
    const std::string seconds = std::to_string(kSeconds);
    if (onPulseAudio()) {
        return "timeout -s INT " + seconds +
               " parec -d ci_mic --rate=48000 --channels=1 --file-format=wav " +
               quoted(scratch() / "mic.wav") + " & timeout -s INT " + seconds +
               " parec -d ci_speakers.monitor --rate=48000 --channels=2 --file-format=wav " +
               quoted(scratch() / "system.wav") + " & wait";
    }
    return "timeout -s INT " + seconds + " pw-record --target ci_mic --rate 48000 --channels 1 " +
           quoted(scratch() / "mic.wav") + " & timeout -s INT " + seconds +
           " pw-record -P '{ stream.capture.sink = true }' --target ci_speakers --rate 48000 "
           "--channels 2 " +
           quoted(scratch() / "system.wav") + " & wait";
}

void BM_RecorderCapture(benchmark::State& state) {
    for (auto _ : state) {
        TonePlayers tones;
        ::sleep(1);
        captureFigure = timed(captureCommand(), "capture");
        report(state, captureFigure);
    }
}

// ffmpeg encoding, with one thread and Quorel's settings, the audio the recorder captured: the same
// 60 s of mono microphone and stereo system audio the recording encoded.
std::string encodeCommand(const std::string& coder) {
    std::string command;
    for (const auto& [input, channels] :
         {std::pair{scratch() / "mic.wav", 1}, std::pair{scratch() / "system.wav", 2}}) {
        if (!command.empty()) command += " && ";
        command += "ffmpeg -nostdin -y -hide_banner -loglevel error -threads 1 -i " +
                   quoted(input) + " -ac " + std::to_string(channels) + " -c:a aac -aac_coder " +
                   coder + " -aac_pns 0 -b:a 96k -f ipod " +
                   quoted(scratch() / (coder + std::to_string(channels) + ".m4a"));
    }
    return command;
}

void BM_FfmpegEncodeSameAudio(benchmark::State& state) {
    for (auto _ : state) {
        encodeFigure = timed(encodeCommand("fast"), "encode");
        report(state, encodeFigure);
    }
}

void BM_FfmpegEncodeDefaultCoder(benchmark::State& state) {
    for (auto _ : state) {
        encodeDefaultFigure = timed(encodeCommand("twoloop"), "encode_twoloop");
        report(state, encodeDefaultFigure);
    }
}

// Signal-to-noise ratio of the decoded mono file against the signal that went in, skipping the
// first and last half second. The decoder applies the file's edit list, so the two line up.
std::optional<double> decodedSnrDb(const std::string& coder) {
    const auto mono = scratch() / "speech_like.f32";
    if (!std::filesystem::exists(mono)) writeSpeechLike(mono, kSeconds);
    const auto encoded = scratch() / (coder + "_speech_like.m4a");
    const std::string encode =
        "ffmpeg -nostdin -y -hide_banner -loglevel error -threads 1 -f f32le -ar 48000 -ac 1 -i " +
        quoted(mono) + " -c:a aac -aac_coder " + coder + " -aac_pns 0 -b:a 96k -f ipod " +
        quoted(encoded);
    if (std::system(encode.c_str()) != 0) return std::nullopt;
    const auto decoded = scratch() / (coder + "_speech_like.decoded.f32");
    const std::string command = "ffmpeg -nostdin -y -hide_banner -loglevel error -i " +
                                quoted(encoded) + " -f f32le -ac 1 -ar 48000 " + quoted(decoded);
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream original(mono, std::ios::binary), back(decoded, std::ios::binary);
    double signal = 0, noise = 0;
    float a = 0, b = 0;
    for (long frame = 0;
         original.read(reinterpret_cast<char*>(&a), 4) && back.read(reinterpret_cast<char*>(&b), 4);
         ++frame) {
        if (frame < kRate / 2 || frame > (kSeconds - 1) * kRate) continue;
        signal += static_cast<double>(a) * a;
        noise += static_cast<double>(a - b) * (a - b);
    }
    if (signal == 0 || noise == 0) return std::nullopt;
    return 10 * std::log10(signal / noise);
}

BENCHMARK(BM_QuorelLiveRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RecorderCapture)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FfmpegEncodeSameAudio)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FfmpegEncodeDefaultCoder)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (quorelFigure && captureFigure && encodeFigure) {
        const double floor = captureFigure->cpuSeconds + encodeFigure->cpuSeconds;
        std::cout << "CPU seconds for " << kSeconds << " s on "
                  << (onPulseAudio() ? "PulseAudio" : "PipeWire") << ": quorel "
                  << quorelFigure->cpuSeconds << ", " << recorderName() << " "
                  << captureFigure->cpuSeconds << ", ffmpeg (fast coder) "
                  << encodeFigure->cpuSeconds << "; ratio quorel / (" << recorderName()
                  << " + ffmpeg) " << quorelFigure->cpuSeconds / floor << " (target <= 1.15)"
                  << std::endl;
        std::cout << "quorel saved its recording (" << quorelSaved << "); by thread (CPU seconds):";
        for (const auto& [name, seconds] : quorelFigure->threads) {
            if (seconds >= 0.01) std::cout << " \"" << name << "\" " << seconds << ";";
        }
        std::cout << std::endl;
    }
    if (encodeDefaultFigure) {
        std::cout << "ffmpeg with the default coder: " << encodeDefaultFigure->cpuSeconds
                  << " CPU seconds" << std::endl;
    }
    const auto fast = decodedSnrDb("fast"), twoloop = decodedSnrDb("twoloop");
    if (fast && twoloop) {
        std::cout << "decoded speech-like signal, mono 96 kbit/s: SNR " << *fast
                  << " dB with the fast coder, " << *twoloop << " dB with the default coder"
                  << std::endl;
    }
    std::filesystem::remove_all(scratch());
    return 0;
}
