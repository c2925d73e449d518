#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/settings/voice_model.h"
#include "core/util/expected.h"
#include "core/voice/speech_recognizer.h"

namespace quorel {

// Loads the recogniser for a speech model. The program's loader opens whisper.cpp for the
// downloaded models and the built-in recogniser for "basic"; tests give scripted recognisers.
class SpeechRecognizerLoader {
  public:
    virtual ~SpeechRecognizerLoader() = default;

    // `modelFile` is the model's file in the models folder (empty for a built-in model). The
    // failure is the text to show, such as "Cannot load the speech model at <path>".
    virtual Expected<std::unique_ptr<SpeechRecognizer>, std::string> load(
        VoiceModel model, const std::filesystem::path& modelFile) = 0;
};

}  // namespace quorel
