#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/util/expected.h"
#include "core/voice/speech_recognizer.h"

struct whisper_context;

namespace quorel {

// The speech recogniser over one whisper.cpp context loaded from a ggml model file. Recognises
// Lithuanian; one utterance at a time, from one thread at a time.
class WhisperRecognizer : public SpeechRecognizer {
  public:
    // Loads the model and warms it up with one second of silence, so that the first command does
    // not pay for the library's first-run set-up. The library's own log (process-wide) is
    // silenced unless QUOREL_WHISPER_LOG is set. The first load picks the CPU code for this
    // processor (CpuBackend::ensureLoaded). Fails with cannotLoad(path) when the file cannot be
    // loaded, followed by the reason when no CPU code could be.
    static Expected<std::unique_ptr<WhisperRecognizer>, std::string> load(
        const std::filesystem::path& modelFile);

    // The failure text for a model file that does not load.
    static std::string cannotLoad(const std::filesystem::path& modelFile);

    // Utterances shorter than 1.05 s are padded with silence: the model does not recognise
    // shorter input reliably.
    static constexpr std::size_t kMinimumSamples = 16'800;

    ~WhisperRecognizer() override;
    WhisperRecognizer(const WhisperRecognizer&) = delete;
    WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;

    Transcription transcribe(std::span<const float> samples,
                             const std::optional<std::string>& prompt) override;

  private:
    explicit WhisperRecognizer(whisper_context* context);

    whisper_context* context_;
};

}  // namespace quorel
