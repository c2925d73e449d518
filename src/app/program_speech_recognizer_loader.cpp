#include "app/program_speech_recognizer_loader.h"

#include "sphinx/builtin_recognizer.h"
#include "whisper/whisper_recognizer.h"

namespace quorel {

namespace {

// whisper.cpp for the downloaded models; the built-in model is pocketsphinx with the command
// grammar, from Debian's English acoustic model.
class ProgramSpeechRecognizerLoader final : public SpeechRecognizerLoader {
  public:
    Expected<std::unique_ptr<SpeechRecognizer>, std::string> load(
        VoiceModel model, const std::filesystem::path& modelFile) override {
        if (isBuiltIn(model)) {
            auto builtin = BuiltinRecognizer::load();
            if (!builtin) return Unexpected(builtin.error());
            return std::unique_ptr<SpeechRecognizer>(std::move(builtin.value()));
        }
        auto whisper = WhisperRecognizer::load(modelFile);
        if (!whisper) return Unexpected(whisper.error());
        return std::unique_ptr<SpeechRecognizer>(std::move(whisper.value()));
    }
};

}  // namespace

std::unique_ptr<SpeechRecognizerLoader> makeProgramSpeechRecognizerLoader() {
    return std::make_unique<ProgramSpeechRecognizerLoader>();
}

}  // namespace quorel
