#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/voice/voice_command.h"

namespace quorel {

// Turns a recognised utterance into a voice command. Commands are spoken in Lithuanian (with a
// few English synonyms) and begin with the wake word, the application's name: "Quorel, pradėk"
// starts, "Quorel, sustabdyk" stops, "Quorel, projektas Alfa" assigns. The words are compared
// tolerantly (VoiceText::matchesWord) because the recogniser mishears them; a project name after
// a start or assign phrase is looked up in the catalogue.
class CommandParser {
  public:
    // A command phrase in normalised words.
    struct Phrase {
        std::vector<std::string_view> words;
        VoiceCommand::Kind kind;
    };

    // The wake word in normalised form.
    static constexpr std::string_view wakeWord = "quorel";

    // The command phrases in the order they are tried: longer phrases before the single words
    // they begin with.
    static const std::vector<Phrase>& phrases();
    // Words skipped in front of the project name after a start phrase ("pradėk projektą Alfa").
    static const std::vector<std::string_view>& projectFiller();

    // The first command in the text: after each wake word in turn, the first phrase that matches
    // the following words decides. Absent without a wake word or when no wake word is followed
    // by a usable command.
    static std::optional<VoiceCommand> parse(std::string_view text, const ProjectCatalog& catalog);

    // Whether the utterance is the wake word and nothing else ("Quorel.", also split in two).
    static bool isWakeOnly(std::string_view text);

    // The position after the wake word that begins at token `i`, or absent when none does. The
    // wake word is one token that begins with "quore" (the name's inflected forms) or is within
    // one edit of "quorel", or two tokens that written together are within one edit of it (the
    // recogniser split the name).
    static std::optional<std::size_t> wakeEnd(const std::vector<std::string>& tokens,
                                              std::size_t i);
};

}  // namespace quorel
