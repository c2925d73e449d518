/*
 * Times one recognition of a model shape on this machine without the real weights. measure makes
 * sure CPU code is loaded, writes a TensorFreeModel file into a private temporary folder, and
 * loads it into a context. It then runs the recogniser's own parameters on a 1.5 s tone: a warm-up
 * run, then timed runs. The quickest timed run is the result. The stop_token is checked between
 * runs and handed to whisper.cpp as the abort callback. ScratchFolder and Context release the
 * folder and the context on every return path.
 */
#include "whisper/whisper_speed_meter.h"

#include <stdlib.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "whisper/cpu_backend.h"
#include "whisper/recognition_parameters.h"

namespace quorel {
namespace {

// 24,000 / 16,000 = 1.5 s.
constexpr std::size_t kCommandSamples = 24'000;  // 1.5 s at 16 kHz
// Runs after the warm-up; the loop below runs kTimedRuns + 1 times in all.
constexpr int kTimedRuns = 2;
// ggml's file types of the published files: q5_0 (large-v3-turbo) and q5_1 (small).
constexpr std::int32_t kQ5_0 = 8;
// Written into TensorFreeModel::fileType, so the measured computation uses the quantised weight
// type of the downloadable file.
constexpr std::int32_t kQ5_1 = 9;

// Drops every library log message while the measurement runs.
void discardLog(ggml_log_level, const char*, void*) {}

// A folder of its own under the temporary folder, removed with its content.
class ScratchFolder {
  public:
    // mkdtemp replaces the XXXXXX in place and creates a folder only this user may enter. On
    // failure path_ stays empty, which measure treats as failure.
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorel-model-speed-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Errors are ignored here, because a destructor must not throw.
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Frees the context on every early return from measure.
struct Context {
    whisper_context* context = nullptr;
    ~Context() {
        if (context != nullptr) whisper_free(context);
    }
};

}  // namespace

// Only the two downloadable models have a shape; basic gets none, so no figure is given for it.
std::optional<TensorFreeModel> WhisperSpeedMeter::standIn(VoiceModel model) {
    switch (model) {
        case VoiceModel::turbo: {
            TensorFreeModel shape = TensorFreeModel::largeV3Turbo();
            shape.fileType = kQ5_0;
            return shape;
        }
        case VoiceModel::small: {
            TensorFreeModel shape = TensorFreeModel::small();
            shape.fileType = kQ5_1;
            return shape;
        }
        case VoiceModel::basic:
            return std::nullopt;
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

std::optional<std::int64_t> WhisperSpeedMeter::millisecondsPerCommand(VoiceModel model,
                                                                      std::stop_token cancel) {
    const auto shape = standIn(model);
    if (!shape) return std::nullopt;
    return measure(*shape, std::move(cancel));
}

// Example: "haswell, 4 threads"; with no loadable CPU code, "no CPU code, 4 threads".
std::string WhisperSpeedMeter::machine() {
    const auto cpu = CpuBackend::ensureLoaded();
    return (cpu ? *cpu : std::string("no CPU code")) + ", " +
           std::to_string(recognitionThreads(std::thread::hardware_concurrency())) + " threads";
}

std::optional<std::int64_t> WhisperSpeedMeter::measure(const TensorFreeModel& shape,
                                                       std::stop_token cancel) {
    // Without CPU code no recognition can run, so there is no figure.
    if (!CpuBackend::ensureLoaded()) return std::nullopt;
    ScratchFolder folder;
    if (folder.path().empty()) return std::nullopt;
    const auto file = folder.path() / "model.bin";
    if (!shape.write(file)) return std::nullopt;
    // When QUOREL_WHISPER_LOG is set, the callback is left as it already was.
    if (std::getenv("QUOREL_WHISPER_LOG") == nullptr) whisper_log_set(discardLog, nullptr);
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.flash_attn = true;
    // Declared after `folder`, so the context is freed before the folder and its model file are
    // removed.
    Context loaded{whisper_init_from_file_with_params(file.c_str(), contextParams)};
    if (loaded.context == nullptr) return std::nullopt;

    std::vector<float> command(kCommandSamples);
    // A 440 Hz sine wave at amplitude 0.1, sampled at 16 kHz, so the recogniser gets non-silent
    // input.
    for (std::size_t i = 0; i < command.size(); ++i)
        command[i] = 0.1F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
    whisper_full_params params =
        recognitionParameters(nullptr, recognitionThreads(std::thread::hardware_concurrency()));
    // A measurement that is no longer wanted stops within one step of the computation.
    params.abort_callback = [](void* data) {
        return static_cast<std::stop_token*>(data)->stop_requested();
    };
    // `cancel` is this method's own parameter, so the pointer stays valid through every
    // whisper_full call below.
    params.abort_callback_user_data = &cancel;

    // Stays empty through the warm-up run; it is set on the first timed run.
    std::optional<std::int64_t> quickest;
    // The first run warms up: the library's first-run set-up is no part of a command.
    for (int run = 0; run <= kTimedRuns; ++run) {
        if (cancel.stop_requested()) return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        // A cancelled run either fails or is caught by the check that follows, so a cut-short time
        // is never reported.
        if (whisper_full(loaded.context, params, command.data(),
                         static_cast<int>(command.size())) != 0 ||
            cancel.stop_requested()) {
            return std::nullopt;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        // Run 0 is skipped. Example: timed runs of 350 ms and 320 ms give 350, then min(350, 320)
        // = 320.
        if (run > 0) quickest = std::min(quickest.value_or(took), std::max<std::int64_t>(took, 1));
    }
    return quickest;
}

}  // namespace quorel
