// Cost of recognising one utterance with whisper.cpp, by model shape.
//
// One iteration is one call of WhisperRecognizer::transcribe on 1.5 s of 16 kHz audio (a typical
// command), with the recogniser's own parameters (greedy, Lithuanian, shortened audio context,
// up to four threads). The models are generated without tensors
// (tests/support/tensor_free_model.h), since the published models cannot be downloaded where the
// benchmarks run: whisper.cpp runs the full computation of the shape on zero weights. The encoder,
// most of the cost, does the same work as with the published model of that shape; the decoder
// recognises nothing, so its share may differ from real speech. Loading and the warm-up happen
// before the timing. Wall time: the work runs on several threads.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "support/tensor_free_model.h"
#include "test_folder.h"
#include "whisper/whisper_recognizer.h"

namespace {

using quorel::testing::TensorFreeModel;

constexpr std::size_t kUtteranceSamples = 24'000;  // 1.5 s at 16 kHz

void BM_TranscribeUtterance(benchmark::State& state, TensorFreeModel shape) {
    quorel::testing::TestFolder folder;
    const auto path = folder / "model.bin";
    if (!shape.write(path)) {
        state.SkipWithError("cannot write the model file");
        return;
    }
    auto recognizer = quorel::WhisperRecognizer::load(path);
    if (!recognizer.ok()) {
        state.SkipWithError(recognizer.error().c_str());
        return;
    }
    std::vector<float> utterance(kUtteranceSamples);
    for (std::size_t i = 0; i < utterance.size(); ++i)
        utterance[i] = 0.1F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));

    for (auto _ : state) {
        auto result = (*recognizer)->transcribe(utterance, std::nullopt);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK_CAPTURE(BM_TranscribeUtterance, tiny, TensorFreeModel::tiny())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_TranscribeUtterance, small, TensorFreeModel::small())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_TranscribeUtterance, large_v3_turbo, TensorFreeModel::largeV3Turbo())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
