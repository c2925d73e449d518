#include "core/projects/project_catalog.h"

#include <algorithm>
#include <utility>

#include "core/voice/voice_text.h"

namespace quorel {
namespace {

// A score counts as certain from here on, and a rival must come closer than kRivalGap to it.
// Scores are fractions of small integers, so a gap of exactly 0.1 (1.0 against 0.9) can come
// out a rounding error below 0.1; kRoundingSlack keeps such a project from being a rival.
constexpr double kMatchScore = 0.75;
constexpr double kRivalGap = 0.1;
constexpr double kRoundingSlack = 1e-9;
// Below a certain score, projects from here on are offered, at most kMaxCandidates of them.
constexpr double kCandidateScore = 0.5;
constexpr std::size_t kMaxCandidates = 3;

std::string joined(const std::vector<std::string>& words, std::size_t begin, std::size_t count,
                   std::string_view separator) {
    std::string result;
    for (std::size_t i = begin; i < begin + count; ++i) {
        if (i > begin) result += separator;
        result += words[i];
    }
    return result;
}

struct Scored {
    Project project;
    double score = 0.0;
};

}  // namespace

ProjectCatalog::ProjectCatalog(std::vector<Project> projects) : projects_(std::move(projects)) {
    for (const Project& project : projects_) {
        auto addKey = [&](const std::string& form) {
            const std::vector<std::string> words = VoiceText::tokens(form);
            if (words.empty()) return;
            keys_.push_back({project, joined(words, 0, words.size(), ""), words.size()});
        };
        addKey(project.name);
        for (const std::string& alias : project.voiceAliases) addKey(alias);
    }
}

std::optional<Project> ProjectCatalog::project(std::optional<std::string_view> id) const {
    if (!id) return std::nullopt;
    for (const Project& candidate : projects_) {
        if (candidate.id == *id) return candidate;
    }
    return std::nullopt;
}

ProjectMatch ProjectCatalog::match(const std::vector<std::string>& tokens) const {
    if (tokens.empty()) return ProjectMatch::none();

    // The words written together may be exactly one project's name or alias.
    const std::string together = joined(tokens, 0, tokens.size(), "");
    std::optional<std::string> exactId;
    bool severalIds = false;
    for (const Key& entry : keys_) {
        if (entry.key != together) continue;
        if (exactId && *exactId != entry.project.id) severalIds = true;
        if (!exactId) exactId = entry.project.id;
    }
    if (exactId && !severalIds) return ProjectMatch::matched(*project(*exactId));

    // Each project's best score over its keys and the runs of neighbouring words about as long
    // as the key (one word fewer or more, since the recogniser splits and joins words). Projects
    // are kept in the order they first scored, which decides between equal scores.
    std::vector<Scored> scored;
    for (const Key& entry : keys_) {
        std::vector<std::size_t> lengths{std::max<std::size_t>(entry.words, 2) - 1, entry.words,
                                         entry.words + 1};
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
        for (const std::size_t length : lengths) {
            if (length > tokens.size()) continue;
            for (std::size_t begin = 0; begin + length <= tokens.size(); ++begin) {
                const double score =
                    VoiceText::similarity(joined(tokens, begin, length, ""), entry.key);
                auto known = std::find_if(scored.begin(), scored.end(), [&](const Scored& s) {
                    return s.project.id == entry.project.id;
                });
                if (known == scored.end()) {
                    if (score > 0.0) scored.push_back({entry.project, score});
                } else if (score > known->score) {
                    known->score = score;
                }
            }
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });

    const std::string spoken = joined(tokens, 0, tokens.size(), " ");
    std::vector<Project> candidates;
    if (!scored.empty() && scored.front().score >= kMatchScore) {
        const double best = scored.front().score;
        candidates.push_back(scored.front().project);
        for (std::size_t i = 1; i < scored.size(); ++i) {
            if (scored[i].score >= kMatchScore &&
                best - scored[i].score < kRivalGap - kRoundingSlack) {
                candidates.push_back(scored[i].project);
            }
        }
        if (candidates.size() == 1) return ProjectMatch::matched(std::move(candidates.front()));
        return ProjectMatch::unclear(spoken, std::move(candidates));
    }
    for (const Scored& s : scored) {
        if (candidates.size() == kMaxCandidates) break;
        if (s.score >= kCandidateScore) candidates.push_back(s.project);
    }
    return ProjectMatch::unclear(spoken, std::move(candidates));
}

}  // namespace quorel
