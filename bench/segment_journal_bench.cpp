// What the crash-proof journal of the segment being written costs, per second of audio, side by
// side in one run: a stereo track of 120 s at 48 kHz through SegmentedTrackWriter in the writer
// loop's 8192-frame chunks, with the journal made durable (fdatasync per fragment, as shipped) and
// with its flushes left out (the same bytes written, nothing forced to the disk). The difference
// is the price of durability; the writer thread's CPU time (user + system, which includes the
// kernel's share of the flushes) and the wall time it is held up are both reported.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "media/posix_file_sink.h"
#include "media/segmented_track_writer.h"

namespace {

constexpr double kSeconds = 120;
constexpr int kRate = 48000;
constexpr int kChunk = 8192;

struct Figures {
    std::vector<double> cpuMs, wallMs;  // per second of audio
};
std::map<std::string, Figures> figures;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::filesystem::path scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorel-journal-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

// A file whose flushes of a growing file do nothing (finish() still flushes the published file).
class UnflushedSink final : public quorel::FileSink {
  public:
    explicit UnflushedSink(std::unique_ptr<quorel::FileSink> inner) : inner_(std::move(inner)) {}
    int write(const std::uint8_t* data, std::size_t size) override {
        return inner_->write(data, size);
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        return inner_->seek(offset, whence);
    }
    int syncData() override { return 0; }
    std::optional<quorel::StoreError> finish() override { return inner_->finish(); }

  private:
    std::unique_ptr<quorel::FileSink> inner_;
};

void record(benchmark::State& state, const std::string& name, quorel::FileSink::Opener opener) {
    std::vector<float> chunk(static_cast<std::size_t>(kChunk) * 2);
    for (auto _ : state) {
        const auto folder = scratch() / name;
        std::filesystem::remove_all(folder);
        auto created = quorel::SegmentedTrackWriter::create(
            folder, quorel::Track::Kind::system, 2, kRate, kRate,
            quorel::SegmentedTrackWriter::defaultSegmentSeconds,
            quorel::SegmentedTrackWriter::defaultBitrate, 0, 0, opener);
        if (!created.ok()) {
            state.SkipWithError(created.error().description().c_str());
            return;
        }
        auto& writer = *created.value();
        const auto frames = static_cast<std::int64_t>(kSeconds * kRate);
        const double cpuStart = threadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        for (std::int64_t at = 0; at < frames; at += kChunk) {
            for (int i = 0; i < kChunk; ++i) {
                const double t = static_cast<double>(at + i) / kRate;
                const auto value =
                    static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
                                       0.05 * std::sin(2 * std::numbers::pi * 3170 * t));
                chunk[2 * static_cast<std::size_t>(i)] = value;
                chunk[2 * static_cast<std::size_t>(i) + 1] = -value;
            }
            if (auto failure =
                    writer.write(chunk.data(), static_cast<std::int64_t>(chunk.size()))) {
                state.SkipWithError(failure->description().c_str());
                return;
            }
        }
        if (auto failure = writer.close()) {
            state.SkipWithError(failure->description().c_str());
            return;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = threadCpuSeconds() - cpuStart;
        state.SetIterationTime(wall);
        figures[name].cpuMs.push_back(cpu * 1000 / kSeconds);
        figures[name].wallMs.push_back(wall * 1000 / kSeconds);
        state.counters["cpu_ms_per_audio_s"] = cpu * 1000 / kSeconds;
        state.counters["wall_ms_per_audio_s"] = wall * 1000 / kSeconds;
    }
}

void BM_DurableJournal(benchmark::State& state) {
    record(state, "durable", quorel::PosixFileSink::opener());
}

void BM_JournalWithoutFlushes(benchmark::State& state) {
    record(state, "unflushed", [](const std::filesystem::path& path) {
        auto sink = quorel::PosixFileSink::open(path);
        if (!sink) return sink;
        return quorel::Expected<std::unique_ptr<quorel::FileSink>, int>(
            std::make_unique<UnflushedSink>(std::move(sink).value()));
    });
}

BENCHMARK(BM_DurableJournal)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_JournalWithoutFlushes)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratch());
    const auto& durable = figures["durable"];
    const auto& unflushed = figures["unflushed"];
    if (!durable.cpuMs.empty() && !unflushed.cpuMs.empty()) {
        std::cout << "per second of audio (medians): durable journal " << median(durable.cpuMs)
                  << " ms CPU, " << median(durable.wallMs) << " ms wall; without flushes "
                  << median(unflushed.cpuMs) << " ms CPU, " << median(unflushed.wallMs)
                  << " ms wall; durability costs "
                  << median(durable.cpuMs) - median(unflushed.cpuMs) << " ms CPU and "
                  << median(durable.wallMs) - median(unflushed.wallMs)
                  << " ms of the writer thread's time" << std::endl;
    }
    return 0;
}
