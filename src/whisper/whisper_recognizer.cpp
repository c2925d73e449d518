/*
 * Loads a whisper.cpp model into one context and turns speech samples into trimmed text. load
 * first sets the library's log callback, then makes sure CPU code is loaded, then opens the model
 * file into a context. It wraps the context in a recogniser and runs one recognition on silence
 * before returning it. Each transcribe call pads short input, builds fresh decoding parameters,
 * joins the text of every segment and times the whole call. The recogniser owns the context and
 * frees it in its destructor.
 */
#include "whisper/whisper_recognizer.h"

#include <whisper.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "whisper/cpu_backend.h"
#include "whisper/recognition_parameters.h"

namespace quorel {
namespace {

// One second of input at whisper's 16 kHz rate; still below kMinimumSamples, so the warm-up is
// padded like a real short command.
constexpr std::size_t kWarmUpSamples = 16'000;

// Matches ggml's log callback type and drops every message.
void discardLog(ggml_log_level, const char*, void*) {}

// Strips the six whitespace characters from both ends; empty or all-whitespace text gives "".
// Example: "  hi \n" has first = 2 and last = 3, so substr(2, 2) is "hi".
std::string trimmed(const std::string& text) {
    constexpr const char* kSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string WhisperRecognizer::cannotLoad(const std::filesystem::path& modelFile) {
    return "Cannot load the speech model at " + modelFile.string();
}

Expected<std::unique_ptr<WhisperRecognizer>, std::string> WhisperRecognizer::load(
    const std::filesystem::path& modelFile) {
    // The library points ggml's log at the same callback. A null callback is its own default
    // (standard error), so the choice follows the variable at every load.
    const bool logWanted = std::getenv("QUOREL_WHISPER_LOG") != nullptr;
    // Set before the CPU code and the model are loaded, so that loading already follows the choice
    // made here.
    whisper_log_set(logWanted ? nullptr : discardLog, nullptr);
    // ensureLoaded keeps its first answer for the whole process, so a failure here repeats on
    // every later load without a new attempt.
    if (auto cpu = CpuBackend::ensureLoaded(); !cpu)
        return cannotLoad(modelFile) + ": " + cpu.error();

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = true;
    whisper_context* context = whisper_init_from_file_with_params(modelFile.c_str(), params);
    // A null context carries no reason, so only the cannotLoad text is returned.
    if (context == nullptr) return cannotLoad(modelFile);

    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<WhisperRecognizer> recognizer(new WhisperRecognizer(context));
    const std::vector<float> silence(kWarmUpSamples, 0.0F);
    // The result is discarded; only the library's first-run work matters here.
    recognizer->transcribe(silence, std::nullopt);
    return recognizer;
}

WhisperRecognizer::WhisperRecognizer(whisper_context* context) : context_(context) {}

WhisperRecognizer::~WhisperRecognizer() {
    whisper_free(context_);
}

Transcription WhisperRecognizer::transcribe(std::span<const float> samples,
                                            const std::optional<std::string>& prompt) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> padded;
    // Short input is copied into a local vector, zero-filled to kMinimumSamples, and the span is
    // pointed at that vector. Example: 8,000 samples gain 8,800 zeros. The vector lives until the
    // method returns, which is after whisper_full.
    if (samples.size() < kMinimumSamples) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(kMinimumSamples, 0.0F);
        samples = padded;
    }

    // The prompt's c_str stays valid because `prompt` is held by the caller for the whole call.
    const whisper_full_params params =
        recognitionParameters(prompt ? prompt->c_str() : nullptr,
                              recognitionThreads(std::thread::hardware_concurrency()));
    Transcription result;
    std::string text;
    // On a nonzero return, the text stays empty and noSpeechProbability keeps its default.
    if (whisper_full(context_, params, samples.data(), static_cast<int>(samples.size())) == 0) {
        const int segments = whisper_full_n_segments(context_);
        for (int i = 0; i < segments; ++i) {
            if (const char* segment = whisper_full_get_segment_text(context_, i)) text += segment;
        }
        // Only the first segment's value is read; the parameters ask for a single segment.
        if (segments > 0)
            result.noSpeechProbability = whisper_full_get_segment_no_speech_prob(context_, 0);
    }
    result.text = trimmed(text);
    // The time covers padding and parameter set-up as well as the recognition.
    result.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    return result;
}

}  // namespace quorel
