// CPU cost of listening for voice commands while nobody speaks: the voice input on the sound
// server's default microphone (silent) feeding the listener's worker, which cuts the stream into
// utterances and finds none, for 20 s. Target: at most 2 % of one core, user + system time of the
// whole process (the stream's audio thread, the connection's event thread, the worker's queues)
// over the wall-clock time listened. Needs the private sound server (scripts/bench.sh starts it).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/voice/listener_worker.h"
#include "pipewire/pipewire_voice_input.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kListen = 20s;

// Never asked: silence holds no utterance.
class SilentRecognizer final : public quorel::SpeechRecognizer {
  public:
    quorel::Transcription transcribe(std::span<const float>,
                                     const std::optional<std::string>&) override {
        return {};
    }
};

class SilentLoader final : public quorel::SpeechRecognizerLoader {
  public:
    quorel::Expected<std::unique_ptr<quorel::SpeechRecognizer>, std::string> load(
        quorel::VoiceModel, const std::filesystem::path&) override {
        return std::unique_ptr<quorel::SpeechRecognizer>(std::make_unique<SilentRecognizer>());
    }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_VoiceListeningInSilence(benchmark::State& state) {
    SilentLoader loader;
    std::ostringstream debug;
    std::atomic<std::uint64_t> commands{0};
    quorel::ListenerWorker worker(
        loader, [&](const quorel::VoiceCommand&, std::uint64_t, std::uint64_t) { ++commands; },
        false, debug);
    worker.begin(1);
    worker.loadModel(quorel::VoiceModel::basic, {}, {});
    worker.waitUntilIdle();

    std::atomic<std::uint64_t> samples{0};
    quorel::VoiceInput::Handlers handlers;
    handlers.samples = [&](std::span<const float> block, std::uint64_t nanos) {
        samples += block.size();
        worker.feed(std::vector<float>(block.begin(), block.end()), nanos, 1);
    };
    quorel::PipeWireVoiceInput input;

    for (auto _ : state) {
        auto session = input.open(std::nullopt, handlers);
        if (!session) {
            state.SkipWithError(session.error().message().c_str());
            return;
        }
        std::this_thread::sleep_for(1s);  // the stream has settled
        const std::uint64_t samplesBefore = samples.load();
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kListen);
        worker.waitUntilIdle();
        const double cpu = cpuSeconds() - cpuBefore;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double heard = static_cast<double>(samples.load() - samplesBefore);
        session->reset();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["samples_per_second"] = heard / wall;
        state.counters["commands"] = static_cast<double>(commands.load());
        std::cout << "voice listening in silence: " << 100.0 * cpu / wall << " % of one core over "
                  << wall << " s (" << heard / wall << " samples/s heard; target <= 2 %)\n";
    }
}
BENCHMARK(BM_VoiceListeningInSilence)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
