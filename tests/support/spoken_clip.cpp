/*
 * Makes test speech by running espeak-ng with its WAV written to standard output, then turns those
 * bytes into 16 kHz mono float samples and can write such samples back out as a WAV file. speak()
 * chains the steps: runSynthesizer collects the program's output and exit status, readWav walks
 * the RIFF chunks and averages each frame's channels into one sample, and resample moves the
 * result from the file's rate to SpokenClip::kSampleRate. Each step reports failure as text, which
 * ends up in SpokenClip::error.
 */
#include "support/spoken_clip.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>

#include "support/clean_spawn_attributes.h"

// The child gets the parent's environment through this variable.
extern char** environ;

namespace quorel::testing {
namespace {

constexpr const char* kProgram = "espeak-ng";

// status stays -1 when the program never started or ended by a signal; error is empty only when it
// exited with 0.
struct Run {
    std::string output;
    int status = -1;
    std::string error;
};

// Runs espeak-ng with `arguments`; its standard output is collected, its messages dropped.
Run runSynthesizer(const std::vector<std::string>& arguments) {
    Run run;
    int pipeFds[2];
    // Close-on-exec keeps the read end out of the child, so only the child's standard output can
    // hold the pipe open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.error = std::string("pipe failed: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate made on descriptor 1 has no close-on-exec flag, so the child keeps it and
    // writes its WAV into the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const CleanSpawnAttributes attributes;

    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, kProgram, &actions, attributes.get(), pointers.data(), environ);
    // The parent must close its write end after spawning, or read() would never see end-of-file
    // and the loop below would block forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        run.error = std::string(kProgram) + " could not be started (" + std::strerror(spawned) +
                    "); scripts/install-deps.sh installs it";
        return run;
    }
    char buffer[65536];
    // An interrupted read is retried; end-of-file or any other error ends the loop, keeping what
    // arrived so far.
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    // The child is reaped even when reading stopped early; waits interrupted by a signal are
    // retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.status != 0) {
        run.error = std::string(kProgram) + " failed with status " + std::to_string(run.status);
    }
    return run;
}

// Assembles four bytes least significant first, e.g. 0x10 0x27 0x00 0x00 gives 10000.
std::uint32_t little32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}
std::uint16_t little16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

struct Pcm {
    std::vector<float> samples;
    int rate = 0;
};

// The mono samples of a 16-bit PCM WAV file. espeak-ng writing to a pipe cannot go back to fill
// in the data chunk's size, so the data runs to the end of the bytes whatever its header says.
std::optional<Pcm> readWav(const std::string& bytes, std::string& error) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        error = "espeak-ng wrote no WAV file";
        return std::nullopt;
    }
    Pcm pcm;
    int channels = 0;
    // Each chunk is an id, a 32-bit size and a body; unknown chunks are skipped.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = little32(bytes, at + 4);
        const std::size_t body = at + 8;
        // The fields read need 16 body bytes; a shorter "fmt " chunk is skipped like an unknown
        // one.
        if (id == "fmt " && body + 16 <= bytes.size()) {
            const std::uint16_t format = little16(bytes, body);
            channels = little16(bytes, body + 2);
            pcm.rate = static_cast<int>(little32(bytes, body + 4));
            const std::uint16_t bits = little16(bytes, body + 14);
            if (format != 1 || bits != 16 || channels < 1) {
                error = "espeak-ng wrote a WAV file that is not 16-bit PCM";
                return std::nullopt;
            }
        } else if (id == "data") {
            // A data chunk before any usable "fmt " chunk leaves the channel count unknown, which
            // ends in the "without audio" error.
            if (channels == 0) break;
            // A stated size larger than what is left is cut to the end of the bytes.
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            const std::size_t frame = 2 * static_cast<std::size_t>(channels);
            // Stereo frames are 4 bytes; left -16384 and right 16384 give -0.5 and 0.5, averaged
            // to 0.
            for (std::size_t i = body; i + frame <= end; i += frame) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const auto value = static_cast<std::int16_t>(
                        little16(bytes, i + 2 * static_cast<std::size_t>(c)));
                    sum += static_cast<float>(value) / 32768.0F;
                }
                pcm.samples.push_back(sum / static_cast<float>(channels));
            }
            return pcm;
        }
        // Odd-sized chunks are followed by one pad byte, so the next chunk starts at an even
        // offset.
        at = body + size + (size % 2);
        if (size > bytes.size()) break;
    }
    error = "espeak-ng wrote a WAV file without audio";
    return std::nullopt;
}

// Band-limited resampling: each output sample is the input under a Hann-windowed sinc low-pass
// at 90 % of the lower Nyquist frequency.
std::vector<float> resample(const std::vector<float>& input, int from, int to) {
    if (from == to) return input;
    const double step = static_cast<double>(from) / to;
    // Going down from 22050 to 16000 Hz gives step 1.378 and cutoff 0.9 × 16000 / 22050 ≈ 0.653 of
    // the input's Nyquist frequency; going up keeps 0.9.
    const double cutoff = 0.9 * std::min(1.0, static_cast<double>(to) / from);  // of input Nyquist
    constexpr int kHalfWidth = 24;
    // 22050 input samples at step 1.378 give 16000 outputs; a fractional last one is dropped.
    const auto outputs = static_cast<std::size_t>(static_cast<double>(input.size()) / step);
    std::vector<float> output(outputs);
    for (std::size_t n = 0; n < outputs; ++n) {
        const double centre = static_cast<double>(n) * step;
        // The 48 taps run from floor(centre) − 23 to floor(centre) + 24; taps outside the input
        // count as silence.
        const auto first = static_cast<long>(std::floor(centre)) - kHalfWidth + 1;
        double sum = 0;
        for (long k = first; k < first + 2 * kHalfWidth; ++k) {
            if (k < 0 || k >= static_cast<long>(input.size())) continue;
            const double t = centre - static_cast<double>(k);
            const double x = cutoff * t;
            const double sinc =
                x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            // The Hann window falls to zero at t = ±24, the ends of the taps.
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / kHalfWidth);
            // Scaling by the cutoff keeps the filter's gain at 1 for a constant signal.
            sum += input[static_cast<std::size_t>(k)] * cutoff * sinc * window;
        }
        output[n] = static_cast<float>(sum);
    }
    return output;
}

}  // namespace

// Any failure leaves the text in error; an utterance that yields no samples after resampling is an
// error too.
SpokenClip speak(const std::string& text, const std::string& voice, int wordsPerMinute) {
    SpokenClip clip;
    const Run run =
        runSynthesizer({"-v", voice, "-s", std::to_string(wordsPerMinute), "--stdout", text});
    if (!run.error.empty()) {
        clip.error = run.error;
        return clip;
    }
    const std::optional<Pcm> pcm = readWav(run.output, clip.error);
    if (!pcm) return clip;
    clip.samples = resample(pcm->samples, pcm->rate, SpokenClip::kSampleRate);
    if (clip.samples.empty()) clip.error = "espeak-ng said nothing for \"" + text + "\"";
    return clip;
}

// Running with --version is enough to find out whether the program starts and exits with 0.
std::string speechSynthesizerProblem() {
    const Run run = runSynthesizer({"--version"});
    return run.error;
}

bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::string bytes;
    auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](std::uint16_t value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    };
    // Two bytes per mono sample; the RIFF size below is the 44-byte header minus its first 8
    // bytes, plus the data.
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    bytes += "RIFF";
    put32(36 + dataSize);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(SpokenClip::kSampleRate);
    // Bytes per second is 16000 × 2, and each frame holds 2 bytes.
    put32(SpokenClip::kSampleRate * 2);
    put16(2);
    put16(16);
    bytes += "data";
    put32(dataSize);
    for (float sample : samples) {
        // Samples are clamped to [-1, 1]; 1.0 becomes 32767, and negative values keep their
        // two's-complement bits through the int16 cast.
        const float scaled = std::clamp(sample, -1.0F, 1.0F) * 32767.0F;
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(scaled))));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace quorel::testing
