/*
 * Turns recognised text into a voice command. parse() tokenises the text and checks each position
 * with wakeEnd(). At each wake word, commandAt() tries the phrase table in order, and the first
 * phrase that matches decides the command. The words after that phrase are either limited in
 * number (stop) or handed to the catalogue as a project name (start, assign).
 */
#include "core/voice/command_parser.h"

#include <algorithm>

#include "core/voice/voice_text.h"

namespace quorel {
namespace {

// Inflected forms of the name ("Quorelį", "Quoreli") all begin like this.
constexpr std::string_view kWakeStem = "quore";
// After a stop phrase a few words may follow ("stop recording please"); more make it talk about
// something else.
constexpr std::size_t kMaxStopRest = 2;
// A start phrase followed by this many words that name no project clearly is talk, not a command.
constexpr std::size_t kMaxUnclearStartRest = 4;
// Only longer command words are looked for in two heard tokens written together.
constexpr std::size_t kMinJoinedWordLength = 5;

// Tolerant match against the normalised wake word: VoiceText::distance at most 1.
bool isWakeWord(std::string_view heard) {
    return VoiceText::distance(heard, CommandParser::wakeWord) <= 1;
}

// The number of tokens from `begin` on that the phrase covers, or 0 when it does not match
// there.
std::size_t phraseLength(const CommandParser::Phrase& phrase,
                         const std::vector<std::string>& tokens, std::size_t begin) {
    // begin may equal tokens.size(), since wakeEnd can return the position just past the last
    // token, so available can be 0.
    const std::size_t available = tokens.size() - begin;
    const std::size_t words = phrase.words.size();
    if (available >= words) {
        bool all = true;
        for (std::size_t k = 0; k < words && all; ++k) {
            all = VoiceText::matchesWord(tokens[begin + k], phrase.words[k]);
        }
        if (all) return words;
    }
    // Fallback for a recogniser that split one long word in two: the two tokens are joined and
    // compared, and the phrase covers 2 tokens. For example, "sus" plus "tabdyk" gives
    // "sustabdyk". Words shorter than five letters, like "stop", are never tried this way.
    if (words == 1 && VoiceText::length(phrase.words[0]) >= kMinJoinedWordLength &&
        available >= 2 &&
        VoiceText::matchesWord(tokens[begin] + tokens[begin + 1], phrase.words[0])) {
        return 2;
    }
    return 0;
}

// The command formed by the tokens from `begin` on, which follow a wake word.
std::optional<VoiceCommand> commandAt(const std::vector<std::string>& tokens, std::size_t begin,
                                      const ProjectCatalog& catalog) {
    for (const CommandParser::Phrase& phrase : CommandParser::phrases()) {
        const std::size_t consumed = phraseLength(phrase, tokens, begin);
        if (consumed == 0) continue;
        std::vector<std::string> rest(
            tokens.begin() + static_cast<std::ptrdiff_t>(begin + consumed), tokens.end());
        switch (phrase.kind) {
            case VoiceCommand::Kind::stop:
                // Returning here ends the search at this wake word without trying later phrases.
                // parse() then moves on to the next wake word.
                if (rest.size() > kMaxStopRest) return std::nullopt;
                return VoiceCommand::stop();
            case VoiceCommand::Kind::assign:
                return VoiceCommand::assign(catalog.match(rest));
            case VoiceCommand::Kind::start: {
                const auto& filler = CommandParser::projectFiller();
                auto first = rest.begin();
                // Filler words are removed by exact equality, not tolerant matching, and any
                // number of them in a row are skipped.
                while (first != rest.end() &&
                       std::find(filler.begin(), filler.end(), *first) != filler.end()) {
                    ++first;
                }
                rest.erase(rest.begin(), first);
                ProjectMatch match = catalog.match(rest);
                // A start followed by more than four words that name no project clearly is treated
                // as conversation. A shorter unclear rest still starts, carrying the unclear
                // match.
                if (match.kind() == ProjectMatch::Kind::unclear &&
                    rest.size() > kMaxUnclearStartRest) {
                    return std::nullopt;
                }
                return VoiceCommand::start(std::move(match));
            }
        }
    }
    // No phrase matched at this position.
    return std::nullopt;
}

}  // namespace

const std::vector<CommandParser::Phrase>& CommandParser::phrases() {
    // Built once on first use. Two-word phrases come before the single word they begin with, so
    // "pradek irasa" consumes "irasa" instead of leaving it in the rest to be read as a project
    // name.
    static const std::vector<Phrase> table{
        {{"pradek", "irasa"}, VoiceCommand::Kind::start},
        {{"pradek", "irasyma"}, VoiceCommand::Kind::start},
        {{"start", "recording"}, VoiceCommand::Kind::start},
        {{"stop", "recording"}, VoiceCommand::Kind::stop},
        {{"pradek"}, VoiceCommand::Kind::start},
        {{"pradeti"}, VoiceCommand::Kind::start},
        {{"irasyk"}, VoiceCommand::Kind::start},
        {{"start"}, VoiceCommand::Kind::start},
        {{"record"}, VoiceCommand::Kind::start},
        {{"sustabdyk"}, VoiceCommand::Kind::stop},
        {{"stabdyk"}, VoiceCommand::Kind::stop},
        {{"baik"}, VoiceCommand::Kind::stop},
        {{"uzbaik"}, VoiceCommand::Kind::stop},
        {{"stop"}, VoiceCommand::Kind::stop},
        {{"stopas"}, VoiceCommand::Kind::stop},
        {{"stab"}, VoiceCommand::Kind::stop},
        {{"reikord"}, VoiceCommand::Kind::start},
        {{"startas"}, VoiceCommand::Kind::start},
        {{"projektas"}, VoiceCommand::Kind::assign},
        {{"project"}, VoiceCommand::Kind::assign},
    };
    return table;
}

const std::vector<std::string_view>& CommandParser::projectFiller() {
    static const std::vector<std::string_view> words{"projekta", "projektas", "projektui",
                                                     "project"};
    return words;
}

std::optional<std::size_t> CommandParser::wakeEnd(const std::vector<std::string>& tokens,
                                                  std::size_t i) {
    if (i >= tokens.size()) return std::nullopt;
    // A token beginning with the exact stem "quore" covers inflected forms such as "quoreli",
    // whatever their distance from the wake word.
    if (tokens[i].starts_with(kWakeStem) || isWakeWord(tokens[i])) return i + 1;
    // Covers a name split in two, such as "quo" followed by "rel".
    if (i + 1 < tokens.size() && isWakeWord(tokens[i] + tokens[i + 1])) return i + 2;
    return std::nullopt;
}

std::optional<VoiceCommand> CommandParser::parse(std::string_view text,
                                                 const ProjectCatalog& catalog) {
    const std::vector<std::string> tokens = VoiceText::tokens(text);
    // A wake word without a usable command does not end the search, so a later wake word in the
    // same utterance can still yield a command.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::optional<std::size_t> end = wakeEnd(tokens, i);
        if (!end) continue;
        if (auto command = commandAt(tokens, *end, catalog)) return command;
    }
    return std::nullopt;
}

bool CommandParser::isWakeOnly(std::string_view text) {
    const std::vector<std::string> tokens = VoiceText::tokens(text);
    // True only when the whole utterance is one wake-word token, or two tokens that join into one.
    return !tokens.empty() && wakeEnd(tokens, 0) == tokens.size();
}

}  // namespace quorel
