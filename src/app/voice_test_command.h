#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/models/model_store.h"
#include "core/settings/voice_model.h"
#include "core/util/expected.h"
#include "core/voice/speech_recognizer_loader.h"

namespace quorel {

// The command-line mode --voice-test [--model turbo|small|basic] [--prompt] [--projects FILE]
// AUDIO…: runs each audio file through the listener's segmenter, recogniser, wake-word joiner
// and parser (VoiceTest) and prints one JSON line per file.
class VoiceTestCommand {
  public:
    // An audio file as 16 kHz mono samples, or why it cannot be read.
    using AudioLoader =
        std::function<Expected<std::vector<float>, std::string>(const std::filesystem::path&)>;

    struct Services {
        // The model chosen in the settings; --model overrides it.
        VoiceModel configuredModel = VoiceModel::turbo;
        const ModelStore& models;
        SpeechRecognizerLoader& recognizers;
        AudioLoader loadAudio;
    };

    // `arguments` are those after "--voice-test". The options may stand anywhere among the files:
    // "--model" takes the next argument and selects that model when it names one; "--prompt"
    // gives the recogniser the command phrases as context; "--projects" takes the next argument
    // as a projects list as the server sends it (instead of VoiceTest::sampleProjects()); every
    // other argument is an audio file. Exit status 0 after the last file; 2 with one line
    // beginning "voice-test: " on `err` when the projects cannot be read, the model is not
    // downloaded or does not load, or a file cannot be read (the files before it have been
    // printed).
    static int run(const std::vector<std::string>& arguments, const Services& services,
                   std::ostream& out, std::ostream& err);

    // run() with the program's settings, models folder and recogniser loader, reading the files
    // with SpeechAudioFile.
    static int runProgram(const std::vector<std::string>& arguments);
};

}  // namespace quorel
