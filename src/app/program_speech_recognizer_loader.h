#pragma once

#include <memory>

#include "core/voice/speech_recognizer_loader.h"

namespace quorel {

// The loader the program uses for its speech models: the one the command-line modes and the
// voice listener are given.
std::unique_ptr<SpeechRecognizerLoader> makeProgramSpeechRecognizerLoader();

}  // namespace quorel
