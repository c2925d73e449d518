#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project.h"
#include "core/projects/project_catalog.h"
#include "core/voice/speech_recognizer.h"

namespace quorel {

// The offline voice test: runs a recorded file through the same steps as the live listener
// (segmenter, recogniser, wake-word joiner and command parser) and reports what each utterance
// was heard as and which command, if any, the file gives. The audio arrives already decoded; the
// command-line mode reads the files.
class VoiceTest {
  public:
    // The result for one file. Printed as one compact JSON line whose keys are the field names
    // as they are here ("recognitionMs" keeps its capital M).
    struct Line {
        // The file's last path component.
        std::string file;
        // Utterances the segmenter cut.
        std::int64_t utterances = 0;
        // "start", "assign" or "stop" for the first command recognised.
        std::optional<std::string> command;
        // "matched", "unclear" or "none": that command's project match; absent for a stop.
        std::optional<std::string> match;
        // The matched project's id.
        std::optional<std::string> project;
        // For an unclear match: the candidates' ids, in the catalogue's order.
        std::optional<std::vector<std::string>> candidates;
        // Per utterance: recognition time, the text heard ("(no speech) " in front when the
        // recogniser took it for no speech, kUnsure when it could not tell which command it
        // heard) and the length in seconds to two decimals.
        std::vector<std::int64_t> recognitionMs;
        std::vector<std::string> heard;
        std::vector<double> seconds;

        // Compact JSON with sorted keys; absent fields are left out, the lists are always there.
        std::string json() const;

        bool operator==(const Line&) const = default;
    };

    // What is listed as heard for an utterance the recogniser was unsure of.
    static constexpr std::string_view kUnsure = "(unsure)";

    // The context given to the recogniser when the prompt is on.
    static constexpr std::string_view kPrompt = "Quorel, pradėk. Quorel, sustabdyk.";
    // From this no-speech probability on, an utterance's text is not parsed for a command.
    static constexpr float kNoSpeechThreshold = 0.6F;
    // Silence put in front of every file, so that the segmenter's noise floor settles before the
    // file's first sound.
    static constexpr std::size_t kLeadingSilenceSamples = 16000;
    // How many samples are fed to the segmenter at once (100 ms), as the listener does.
    static constexpr std::size_t kChunkSamples = 1600;

    // The projects used when no project file is given: Horizon (alias "Horizontas"), Arka and
    // Šiaurės žvaigždė (alias "North Star").
    static std::vector<Project> sampleProjects();

    // Checks one file's 16 kHz mono samples. Speech that has not ended by the file's last sample
    // yields no utterance. Only the first command counts; later utterances are still recognised
    // and listed.
    static Line check(std::string file, std::span<const float> samples,
                      SpeechRecognizer& recognizer, const ProjectCatalog& catalog, bool usePrompt);
};

}  // namespace quorel
