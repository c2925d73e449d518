// How long a spoken command takes to reach the controller with the built-in recogniser, against
// the recogniser alone on the same utterances.
//
// Commands spoken by espeak-ng (English and Lithuanian voices) are fed to the listener's worker
// in 100 ms blocks with the host times a microphone would give them. The listener's path is
// measured from the block in which the utterance ends — the segmenter closes it after 600 ms of
// quiet, by design, so that a pause inside a command does not cut it — to the command delivered
// (segmentation, recognition with the command grammar, the wake word and the parser). The
// reference is pocketsphinx's decoding of the very same utterance through the recogniser alone.
// The delay from the end of the speech itself adds the segmenter's 600 ms pause to the first.
// Target: p50 <= 150 ms, p95 <= 300 ms. Needs espeak-ng.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/voice/listener_worker.h"
#include "sphinx/builtin_recognizer.h"
#include "support/spoken_clip.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorel::ProjectCatalog;

constexpr int kRate = 16000;
constexpr std::size_t kBlock = kRate / 10;
constexpr std::uint64_t kClosingPause = 600'000'000;

const ProjectCatalog& catalog() {
    static const ProjectCatalog projects(
        {quorel::Project{"p-alfa", "Alfa", {"Alpha"}, std::nullopt},
         quorel::Project{"p-horizon", "Horizontas", {"Horizon"}, std::nullopt}});
    return projects;
}

struct Phrase {
    const char* text;
    const char* voice;
};
const std::vector<Phrase> kPhrases = {
    {"quorel start recording", "en-us"}, {"quorel stop", "en-us"},
    {"quorel project alpha", "en-us"},   {"Quorel, pradėk įrašymą", "lt"},
    {"Quorel, sustabdyk", "lt"},         {"Quorel, projektas alfa", "lt"},
};

// The clips once per run: the phrase with a second of quiet after it.
const std::vector<std::vector<float>>& clips() {
    static const std::vector<std::vector<float>> made = [] {
        std::vector<std::vector<float>> all;
        for (const auto& phrase : kPhrases) {
            auto clip = quorel::testing::speak(phrase.text, phrase.voice, 150);
            if (!clip.ok()) return std::vector<std::vector<float>>{};
            std::vector<float> samples(kRate / 2, 0.0F);
            samples.insert(samples.end(), clip.samples.begin(), clip.samples.end());
            samples.insert(samples.end(), kRate, 0.0F);
            all.push_back(std::move(samples));
        }
        return all;
    }();
    return made;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

class BuiltinLoader final : public quorel::SpeechRecognizerLoader {
  public:
    quorel::Expected<std::unique_ptr<quorel::SpeechRecognizer>, std::string> load(
        quorel::VoiceModel, const std::filesystem::path&) override {
        auto loaded = quorel::BuiltinRecognizer::load(
            quorel::BuiltinRecognizer::kDefaultModelFolder, catalog());
        if (!loaded) return quorel::Unexpected(loaded.error());
        return std::unique_ptr<quorel::SpeechRecognizer>(std::move(loaded.value()));
    }
};

// The listener's worker from the block that ends the utterance to the delivered command.
void BM_ListenerCommandLatency(benchmark::State& state) {
    if (clips().empty()) {
        state.SkipWithError("espeak-ng is not installed");
        return;
    }
    std::mutex mutex;
    std::optional<Clock::time_point> deliveredAt;
    std::optional<std::uint64_t> deliveredEnd;
    BuiltinLoader loader;
    std::ostringstream debug;
    quorel::ListenerWorker worker(
        loader,
        [&](const quorel::VoiceCommand&, std::uint64_t endNanos, std::uint64_t) {
            std::lock_guard lock(mutex);
            if (deliveredAt) return;  // the first command of the clip
            deliveredAt = Clock::now();
            deliveredEnd = endNanos;
        },
        false, debug);
    worker.begin(1);
    worker.setCatalog(catalog());
    std::optional<std::string> failure = "not loaded";
    worker.loadModel(quorel::VoiceModel::basic, {},
                     [&](const std::optional<std::string>& f) { failure = f; });
    worker.waitUntilIdle();
    if (failure) {
        state.SkipWithError(failure->c_str());
        return;
    }

    struct Fed {
        std::uint64_t hostStart;
        std::uint64_t hostEnd;
        Clock::time_point at;
    };
    std::uint64_t hostNanos = 1'000'000'000'000;
    std::vector<double> latencies;
    std::size_t index = 0;
    std::uint64_t missed = 0;
    for (auto _ : state) {
        const auto& clip = clips()[index++ % clips().size()];
        {
            std::lock_guard lock(mutex);
            deliveredAt.reset();
            deliveredEnd.reset();
        }
        std::vector<Fed> fed;
        for (std::size_t at = 0; at < clip.size(); at += kBlock) {
            const std::size_t end = std::min(clip.size(), at + kBlock);
            const std::uint64_t next =
                hostNanos + static_cast<std::uint64_t>(end - at) * 1'000'000'000ULL / kRate;
            fed.push_back({hostNanos, next, Clock::now()});
            worker.feed(std::vector<float>(clip.begin() + static_cast<std::ptrdiff_t>(at),
                                           clip.begin() + static_cast<std::ptrdiff_t>(end)),
                        hostNanos, 1);
            hostNanos = next;
        }
        worker.waitUntilSegmented();
        worker.waitUntilIdle();
        std::lock_guard lock(mutex);
        if (!deliveredAt || !deliveredEnd) {
            ++missed;
            state.SetIterationTime(0);
            continue;
        }
        // The segmenter closes the utterance with the frame that ends 600 ms after the speech.
        const std::uint64_t cut = *deliveredEnd + kClosingPause;
        const auto closing = std::find_if(fed.begin(), fed.end(), [&](const Fed& block) {
            return block.hostStart < cut && cut <= block.hostEnd;
        });
        if (closing == fed.end()) {
            ++missed;
            state.SetIterationTime(0);
            continue;
        }
        const double seconds = std::chrono::duration<double>(*deliveredAt - closing->at).count();
        latencies.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["missed"] = static_cast<double>(missed);
    state.counters["speech_end_p50_ms"] = 600 + percentile(latencies, 0.5);
}
BENCHMARK(BM_ListenerCommandLatency)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

// The reference: pocketsphinx decoding each whole clip through the recogniser alone.
void BM_RecogniserAlone(benchmark::State& state) {
    if (clips().empty()) {
        state.SkipWithError("espeak-ng is not installed");
        return;
    }
    auto loaded =
        quorel::BuiltinRecognizer::load(quorel::BuiltinRecognizer::kDefaultModelFolder, catalog());
    if (!loaded) {
        state.SkipWithError(loaded.error().c_str());
        return;
    }
    auto& recognizer = *loaded.value();
    std::vector<double> latencies;
    std::size_t index = 0;
    for (auto _ : state) {
        const auto& clip = clips()[index++ % clips().size()];
        const auto start = Clock::now();
        benchmark::DoNotOptimize(recognizer.transcribe(clip, std::nullopt));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        latencies.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}
BENCHMARK(BM_RecogniserAlone)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
