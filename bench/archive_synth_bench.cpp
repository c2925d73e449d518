// The synthetic recording of 600 s (mono + stereo tracks, 30 s AAC segments at 96 kbit/s) made
// by Quorel, against the same work done by the ffmpeg command-line tool: the same PCM in (written
// to raw files beforehand, outside the timing), the same encoder and settings, 30 s .m4a files
// out. Both run on one thread: Quorel encodes the two tracks in turn, ffmpeg runs once per track.
// Quorel's figure includes what the tool does not do: fsync, rename and SHA-256 of every segment
// and a durable manifest save after each one.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "app/archive_synth.h"

namespace {

constexpr double kSeconds = 600;
// Frames per track at 48 kHz: 600 * 48000 = 28,800,000. This is a multiple of writeRawTracks's
// 4800-frame block, so its loop ends exactly on the last full block.
constexpr std::int64_t kFrames = static_cast<std::int64_t>(kSeconds * 48000);

// Wall times from every repetition, kept here so main can print medians after the benchmark
// library has finished.
std::vector<double> quorelTimes;
std::vector<double> toolTimes;

// Takes a copy so sorting leaves the caller's data alone. For an even count it picks the upper
// middle value; for three runs it picks sorted index 1. An empty input gives 0, which main reads
// as "no figure".
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::filesystem::path scratch() {
    // The folder is created by mkdtemp on the first call only. Both benchmarks and main then share
    // that one path until main removes it.
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorel-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so the string must be writable, which
        // data() provides.
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

void BM_QuorelSyntheticRecording(benchmark::State& state) {
    for (auto _ : state) {
        const auto root = scratch() / "quorel";
        // Clears the previous repetition's archive so every run starts from an empty root.
        std::filesystem::remove_all(root);
        quorel::ArchiveSynthArguments args;
        args.root = root;
        args.seconds = kSeconds;
        const auto start = std::chrono::steady_clock::now();
        // Only this call is timed; setting up the arguments stays outside the measured span.
        auto folder = quorel::ArchiveSynth::record(args, [] {});
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!folder) state.SkipWithError(folder.error().c_str());
        // With UseManualTime, this value replaces the library's own timing for the iteration.
        state.SetIterationTime(elapsed);
        quorelTimes.push_back(elapsed);
        // Seconds of audio per second of wall time; for example, 600 s recorded in 20 s gives 30.
        state.counters["realtime_factor"] = kSeconds / elapsed;
    }
}

// Writes raw float32 PCM in blocks of 0.1 s: 4800 mono samples and 9600 interleaved stereo
// samples, at 4 bytes per sample.
void writeRawTracks(const std::filesystem::path& mono, const std::filesystem::path& stereo) {
    std::ofstream monoOut(mono, std::ios::binary), stereoOut(stereo, std::ios::binary);
    std::vector<float> m(4800), s(9600);
    for (std::int64_t position = 0; position < kFrames; position += 4800) {
        quorel::ArchiveSynth::synthesize(position, 4800, m.data(), s.data());
        monoOut.write(reinterpret_cast<const char*>(m.data()),
                      static_cast<std::streamsize>(m.size() * 4));
        stereoOut.write(reinterpret_cast<const char*>(s.data()),
                        static_cast<std::streamsize>(s.size() * 4));
    }
}

bool runTool(const std::filesystem::path& input, int channels, const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    // Paths are wrapped in single quotes so that spaces survive the shell. The segment muxer
    // numbers its output files through %06d.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f f32le -ar 48000 -ac " +
        std::to_string(channels) + " -i '" + input.string() +
        "' -c:a aac -aac_coder fast -aac_pns 0 -b:a 96k -f segment -segment_time 30 "
        "-segment_format ipod -reset_timestamps 1 '" +
        (out / "%06d.m4a").string() + "'";
    // Returns true only when the shell reports exit status 0.
    return std::system(command.c_str()) == 0;
}

void BM_FfmpegToolSameWork(benchmark::State& state) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is not installed (apt-get install ffmpeg)");
        return;
    }
    const auto mono = scratch() / "mono.f32";
    const auto stereo = scratch() / "stereo.f32";
    // The raw inputs are written once, before any timing, and reused by every repetition. Only the
    // stereo file is checked because both files are written together.
    if (!std::filesystem::exists(stereo)) writeRawTracks(mono, stereo);
    for (auto _ : state) {
        std::filesystem::remove_all(scratch() / "tool");
        const auto start = std::chrono::steady_clock::now();
        // The && skips the stereo run if the mono run fails.
        const bool ok = runTool(mono, 1, scratch() / "tool/microphone") &&
                        runTool(stereo, 2, scratch() / "tool/system");
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(elapsed);
        toolTimes.push_back(elapsed);
        state.counters["realtime_factor"] = kSeconds / elapsed;
    }
}

// One iteration per repetition and three repetitions, so each vector ends up holding three times.
BENCHMARK(BM_QuorelSyntheticRecording)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_FfmpegToolSameWork)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The times are already in memory, so removing the scratch folder before printing loses
    // nothing.
    std::filesystem::remove_all(scratch());
    const double quorel = median(quorelTimes), tool = median(toolTimes);
    // Printed only when both benchmarks recorded times. Timing 22 s against 20 s, for example,
    // prints a ratio of 1.1.
    if (quorel > 0 && tool > 0) {
        std::cout << "median wall time: quorel " << quorel << " s, ffmpeg " << tool << " s; ratio "
                  << quorel / tool << " (target <= 1.1); real-time factor quorel "
                  << kSeconds / quorel << "x, ffmpeg " << kSeconds / tool << "x" << std::endl;
    }
    return 0;
}
