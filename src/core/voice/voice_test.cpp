/*
 * Runs one decoded file through the listener's steps and fills a Line with the result. The samples
 * get a second of leading silence, are fed to a SpeechSegmenter in fixed chunks on a clock that
 * starts at zero, and each completed utterance is transcribed and timed. The heard texts go to a
 * fresh WakeJoiner until the first command appears. That command's name, match, project and
 * candidates are then copied into the Line, which json() prints as one line.
 */
#include "core/voice/voice_test.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/voice/speech_segmenter.h"
#include "core/voice/wake_joiner.h"

namespace quorel {

namespace {

// The candidates' ids in the order the catalogue lists the projects, not the order of their
// scores, so that a report does not change with small changes of the similarity.
std::vector<std::string> candidateIds(const std::vector<Project>& candidates,
                                      const ProjectCatalog& catalog) {
    // Walks the catalogue rather than the candidates to keep the catalogue's order: offered Arka
    // and Horizon, with the catalogue listing Horizon, Arka, star, this gives "p-horizon",
    // "p-arka".
    std::vector<std::string> ids;
    for (const Project& project : catalog.projects()) {
        const bool offered =
            std::any_of(candidates.begin(), candidates.end(),
                        [&](const Project& candidate) { return candidate.id == project.id; });
        // Skips an id already taken, so a catalogue that lists one id twice still yields it once.
        const bool listed = std::find(ids.begin(), ids.end(), project.id) != ids.end();
        if (offered && !listed) ids.push_back(project.id);
    }
    return ids;
}

std::vector<SpeechSegmenter::Utterance> utterancesOf(std::span<const float> samples) {
    std::vector<float> audio(VoiceTest::kLeadingSilenceSamples, 0.0F);
    audio.insert(audio.end(), samples.begin(), samples.end());
    SpeechSegmenter segmenter;
    std::vector<SpeechSegmenter::Utterance> utterances;
    std::uint64_t hostNanos = 0;
    for (std::size_t start = 0; start < audio.size(); start += VoiceTest::kChunkSamples) {
        // The last chunk may be shorter: 16000 silent plus 2500 file samples give eleven full
        // chunks and one of 900.
        const std::size_t length = std::min(VoiceTest::kChunkSamples, audio.size() - start);
        auto completed = segmenter.feed(std::span(audio).subspan(start, length), hostNanos);
        std::move(completed.begin(), completed.end(), std::back_inserter(utterances));
        // feed receives the time of each chunk's first sample, and the WakeJoiner's window is
        // measured on this clock. Multiplying before dividing keeps sub-nanosecond remainders from
        // accumulating per chunk.
        hostNanos += length * 1'000'000'000ULL / SpeechSegmenter::sampleRate;
    }
    return utterances;
}

double roundedSeconds(std::size_t samples) {
    const double seconds =
        static_cast<double>(samples) / static_cast<double>(SpeechSegmenter::sampleRate);
    // At 16 kHz, 12345 samples are 0.7715 s, scaled to 77.15, rounded to 77 and stored as 0.77.
    return std::round(seconds * 100.0) / 100.0;
}

}  // namespace

std::string VoiceTest::Line::json() const {
    nlohmann::json object = {
        {"file", file},   {"utterances", utterances}, {"recognitionMs", recognitionMs},
        {"heard", heard}, {"seconds", seconds},
    };
    // Optional fields are written only when set, so a file without a command has no "command",
    // "match", "project" or "candidates" key.
    if (command) object["command"] = *command;
    if (match) object["match"] = *match;
    if (project) object["project"] = *project;
    if (candidates) object["candidates"] = *candidates;
    // A recogniser may cut a character in half; such text is printed with replacement
    // characters instead of dropping the file's line.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Project> VoiceTest::sampleProjects() {
    return {
        {"p-horizon", "Horizon", {"Horizontas"}, std::nullopt},
        {"p-arka", "Arka", {}, std::nullopt},
        {"p-star", "Šiaurės žvaigždė", {"North Star"}, std::nullopt},
    };
}

VoiceTest::Line VoiceTest::check(std::string file, std::span<const float> samples,
                                 SpeechRecognizer& recognizer, const ProjectCatalog& catalog,
                                 bool usePrompt) {
    Line line;
    line.file = std::move(file);
    recognizer.useProjects(catalog);
    const auto utterances = utterancesOf(samples);
    line.utterances = static_cast<std::int64_t>(utterances.size());

    const std::optional<std::string> prompt =
        usePrompt ? std::optional<std::string>(kPrompt) : std::nullopt;
    // A new joiner per call, so a lone wake word at the end of one file cannot arm the next file.
    WakeJoiner joiner;
    std::optional<VoiceCommand> command;
    for (const auto& utterance : utterances) {
        line.seconds.push_back(roundedSeconds(utterance.samples.size()));
        const Transcription heard = recognizer.transcribe(utterance.samples, prompt);
        line.recognitionMs.push_back(heard.milliseconds);
        // The threshold is inclusive: a probability of exactly 0.6 counts as no speech.
        const bool noSpeech = heard.noSpeechProbability >= kNoSpeechThreshold;
        // An unsure answer is told to the user and nothing more, as when listening.
        if (heard.unsure) {
            line.heard.emplace_back(kUnsure);
            continue;
        }
        line.heard.push_back(noSpeech ? "(no speech) " + heard.text : heard.text);
        // No-speech texts never reach the joiner and cannot disarm it; after the first command,
        // later utterances are only listed.
        if (!command && !noSpeech) {
            command = joiner.handle(heard.text, utterance.endHostNanos, catalog);
        }
    }
    // Without a command, only the file name, the utterance count and the per-utterance lists are
    // filled.
    if (!command) return line;

    line.command = std::string(command->name());
    // A stop command carries no project match, so match, project and candidates stay absent.
    if (const auto& match = command->projectMatch()) {
        line.match = std::string(ProjectMatch::toString(match->kind()));
        if (match->project()) line.project = match->project()->id;
        if (match->kind() == ProjectMatch::Kind::unclear) {
            line.candidates = candidateIds(match->candidates(), catalog);
        }
    }
    return line;
}

}  // namespace quorel
