#include "app/program_speech_recognizer_loader.h"

namespace quorel {

namespace {

// No recogniser is linked into the program yet: every model fails to load, with the text the
// user is shown for a model that cannot be loaded.
class UnavailableSpeechRecognizerLoader : public SpeechRecognizerLoader {
  public:
    Expected<std::unique_ptr<SpeechRecognizer>, std::string> load(
        VoiceModel model, const std::filesystem::path& modelFile) override {
        if (modelFile.empty()) {
            return "Cannot load the speech model " + std::string(toString(model));
        }
        return "Cannot load the speech model at " + modelFile.string();
    }
};

}  // namespace

std::unique_ptr<SpeechRecognizerLoader> makeProgramSpeechRecognizerLoader() {
    return std::make_unique<UnavailableSpeechRecognizerLoader>();
}

}  // namespace quorel
