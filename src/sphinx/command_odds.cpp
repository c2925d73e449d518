#include "sphinx/command_odds.h"

#include <pocketsphinx.h>
#include <ps_lattice.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>

#include "core/voice/command_parser.h"

namespace quorel {
namespace {

// The acoustic scale of the posterior probabilities: 1 keeps them as sharp as the decoder's
// scores, so that the odds agree with the best path.
constexpr float kAcousticScale = 1.0F;
// Silence and noise between the wake word and the command are followed back this many nodes.
constexpr int kMaxFillersAfterWake = 2;

std::size_t index(VoiceCommand::Kind kind) {
    return static_cast<std::size_t>(kind);
}

// The kind of command a command phrase that begins with `word` asks for.
std::optional<VoiceCommand::Kind> kindOfFirstWord(std::string_view word) {
    for (const CommandParser::Phrase& phrase : CommandParser::phrases()) {
        if (phrase.words.front() == word) return phrase.kind;
    }
    return std::nullopt;
}

// Whether the lattice node is the wake word, or silence or noise after it. The project filler
// words ("projektas") are also assign phrases; after a start phrase they do not count.
bool followsWakeWord(ps_lattice_t* lattice, ps_latnode_t* node, int fillers = 0) {
    const std::string_view word = ps_latnode_baseword(lattice, node);
    if (word.starts_with(CommandParser::wakeWord)) return true;
    // The decoder's filler words: <sil>, <s>, </s>, [NOISE], ++NOISE++.
    const bool filler = word.starts_with('<') || word.starts_with('+') || word.starts_with('[');
    if (!filler || fillers >= kMaxFillersAfterWake) return false;
    bool follows = false;
    for (ps_latlink_iter_t* link = ps_latnode_entries(node); link != nullptr;
         link = ps_latlink_iter_next(link)) {
        ps_latnode_t* source = nullptr;
        ps_latlink_nodes(ps_latlink_iter_link(link), &source);
        if (!follows && source != nullptr) follows = followsWakeWord(lattice, source, fillers + 1);
    }
    return follows;
}

}  // namespace

std::optional<CommandOdds> CommandOdds::ofLastUtterance(ps_decoder_s* decoder) {
    // The lattice belongs to the decoder.
    ps_lattice_t* lattice = ps_get_lattice(decoder);
    if (lattice == nullptr) return std::nullopt;
    // The posteriors need the forward scores of a best-path search.
    if (ps_lattice_bestpath(lattice, nullptr, 1.0F, kAcousticScale) == nullptr) return std::nullopt;
    ps_lattice_posterior(lattice, nullptr, kAcousticScale);
    logmath_t* logmath = ps_lattice_get_logmath(lattice);

    std::array<std::optional<int>, 3> sums;
    for (ps_latnode_iter_t* nodes = ps_latnode_iter(lattice); nodes != nullptr;
         nodes = ps_latnode_iter_next(nodes)) {
        ps_latnode_t* node = ps_latnode_iter_node(nodes);
        const std::optional<VoiceCommand::Kind> kind =
            kindOfFirstWord(ps_latnode_baseword(lattice, node));
        if (!kind) continue;
        for (ps_latlink_iter_t* links = ps_latnode_entries(node); links != nullptr;
             links = ps_latlink_iter_next(links)) {
            ps_latlink_t* link = ps_latlink_iter_link(links);
            ps_latnode_t* source = nullptr;
            ps_latlink_nodes(link, &source);
            if (source == nullptr || !followsWakeWord(lattice, source)) continue;
            int32 acousticScore = 0;
            const int32 posterior = ps_latlink_prob(lattice, link, &acousticScore);
            std::optional<int>& sum = sums[index(*kind)];
            sum = sum ? logmath_add(logmath, *sum, posterior) : posterior;
        }
    }
    CommandOdds odds;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (sums[i]) odds.logProbabilities_[i] = logmath_log_to_ln(logmath, *sums[i]);
    }
    return odds;
}

std::optional<double> CommandOdds::logProbability(VoiceCommand::Kind kind) const {
    return logProbabilities_[index(kind)];
}

double CommandOdds::leadPerFrame(VoiceCommand::Kind kind, int frames) const {
    const std::optional<double> own = logProbabilities_[index(kind)];
    if (!own || frames <= 0) return -std::numeric_limits<double>::infinity();
    std::optional<double> rival;
    for (std::size_t i = 0; i < logProbabilities_.size(); ++i) {
        const std::optional<double>& other = logProbabilities_[i];
        if (i != index(kind) && other) rival = std::max(rival.value_or(*other), *other);
    }
    if (!rival) return std::numeric_limits<double>::infinity();
    return (*own - *rival) / frames;
}

}  // namespace quorel
