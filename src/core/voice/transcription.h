#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// What a recogniser made of one utterance.
struct Transcription {
    // The recognised text, trimmed of white space and line breaks; empty when nothing was heard.
    std::string text;
    // How long the recognition took, in whole milliseconds.
    std::int64_t milliseconds = 0;
    // How sure the recogniser is that the utterance held no speech (0 to 1).
    float noSpeechProbability = 0.0F;
    // The recogniser heard something like a command but could not tell which: the text is
    // empty, and nothing is done but telling the user.
    bool unsure = false;

    bool operator==(const Transcription&) const = default;
};

}  // namespace quorel
