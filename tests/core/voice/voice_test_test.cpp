/*
 * Tests VoiceTest::check, which cuts a 16 kHz sample buffer into utterances, has a
 * SpeechRecognizer transcribe each one, and reports a Line. The Line lists what was heard, the
 * recognition times, the lengths in seconds and the first command with its project match. Audio
 * builds synthetic input from 30 ms frames of silence and tone bursts. ScriptedRecognizer hands
 * out preset transcriptions in order and records every length, prompt and catalogue it receives.
 * The last argument of check decides whether each recognition gets VoiceTest::kPrompt (true) or no
 * prompt (false).
 */
#include "core/voice/voice_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace quorel {
namespace {

// 480 samples at 16 kHz last 30 ms.
constexpr std::size_t kFrame = 480;  // 30 ms

// A 16 kHz file of speech-like bursts and pauses.
class Audio {
  public:
    // Lengths are rounded to whole frames: 0.5 s is 16.67 frames, so 17 frames or 8160 samples.
    Audio& silence(double seconds) {
        samples.insert(samples.end(), frames(seconds) * kFrame, 0.0F);
        return *this;
    }
    // A -20 dB tone with a quiet frame every 600 ms, as between words.
    Audio& speech(double seconds) {
        // Each burst is a 500 Hz tone; a 30 ms frame holds 15 whole cycles, so restarting the
        // phase per frame leaves no jump.
        const std::size_t count = frames(seconds);
        for (std::size_t frame = 0; frame < count; ++frame) {
            for (std::size_t i = 0; i < kFrame; ++i) {
                const double phase = 2 * std::numbers::pi * 500 * static_cast<double>(i) / 16000;
                // Every 20th frame is silent, and 20 frames of 30 ms make the 600 ms spacing.
                const bool quiet = frame % 20 == 19;
                // A peak of 0.1414 gives an RMS of about 0.1, that is -20 dB of full scale.
                samples.push_back(quiet ? 0.0F : static_cast<float>(0.1414 * std::sin(phase)));
            }
        }
        return *this;
    }
    std::vector<float> samples;

  private:
    static std::size_t frames(double seconds) {
        // lround rounds to the nearest frame, so durations become whole frames.
        return static_cast<std::size_t>(std::lround(seconds * 16000 / kFrame));
    }
};

// Answers each utterance with the next scripted transcription and remembers what it was given.
class ScriptedRecognizer : public SpeechRecognizer {
  public:
    explicit ScriptedRecognizer(std::vector<Transcription> script) : script_(std::move(script)) {}

    Transcription transcribe(std::span<const float> samples,
                             const std::optional<std::string>& prompt) override {
        lengths.push_back(samples.size());
        prompts.push_back(prompt);
        // Once the script runs out, each call gets a default Transcription.
        return calls_ < script_.size() ? script_[calls_++] : Transcription{};
    }
    // Each call is kept, so tests can count how often the catalogue was handed over.
    void useProjects(const ProjectCatalog& catalog) override { catalogs.push_back(catalog); }

    std::vector<std::size_t> lengths;
    std::vector<std::optional<std::string>> prompts;
    std::vector<ProjectCatalog> catalogs;

  private:
    std::vector<Transcription> script_;
    std::size_t calls_ = 0;
};

// Three utterances of about 1, 0.5 and 0.7 seconds of sound.
std::vector<float> threeUtterances() {
    // The bursts round to 33, 17 and 23 frames; each gap of at least one second separates them.
    return Audio()
        .silence(0.5)
        .speech(1.0)
        .silence(1.5)
        .speech(0.5)
        .silence(1.5)
        .speech(0.7)
        .silence(1.0)
        .samples;
}

const ProjectCatalog sampleCatalog(VoiceTest::sampleProjects());

TEST(VoiceTest, AFileOfSilenceHasNoUtterancesAndNoCommand) {
    ScriptedRecognizer recognizer({});
    const auto line =
        VoiceTest::check("quiet.wav", Audio().silence(3).samples, recognizer, sampleCatalog, false);
    // With no utterances every list is empty and no command keys appear.
    EXPECT_EQ(line.json(),
              R"({"file":"quiet.wav","heard":[],"recognitionMs":[],"seconds":[],"utterances":0})");
    // The recogniser is never asked to transcribe.
    EXPECT_TRUE(recognizer.lengths.empty());
    // The recogniser learns the projects even when nothing is said.
    EXPECT_EQ(recognizer.catalogs, std::vector<ProjectCatalog>{sampleCatalog});
}

// An utterance the recogniser was unsure of is listed as such and, as when listening, gives no
// command whatever text came with it; the next utterance's command counts.
TEST(VoiceTest, AnUnsureUtteranceGivesNoCommand) {
    // The third value decides the no-speech marking; at 0.0 only the unsure flag affects this
    // utterance.
    Transcription unsure{"Quorel pradėk", 350, 0.0F};
    unsure.unsure = true;
    ScriptedRecognizer recognizer({unsure, {"Quorel sustabdyk", 280, 0.0F}});
    const auto line =
        VoiceTest::check("take2.wav", threeUtterances(), recognizer, sampleCatalog, false);
    // The unsure text is replaced by "(unsure)"; the third utterance is empty because the script
    // has run out, with 0 ms.
    EXPECT_EQ(line.heard, (std::vector<std::string>{"(unsure)", "Quorel sustabdyk", ""}));
    EXPECT_EQ(line.recognitionMs, (std::vector<std::int64_t>{350, 280, 0}));
    // The stop comes from the second utterance, since the unsure first one gives none.
    EXPECT_EQ(line.command, "stop");
}

TEST(VoiceTest, ListsEveryUtteranceAndKeepsTheFirstCommandOfSpeech) {
    ScriptedRecognizer recognizer({
        // At the no-speech threshold the text is only listed, not parsed.
        {"Quorel sustabdyk", 310, 0.6F},
        {"Quorel pradėk projektą Arka", 420, 0.59F},
        {"Quorel sustabdyk", 280, 0.0F},
    });
    const auto line =
        VoiceTest::check("take1.m4a", threeUtterances(), recognizer, sampleCatalog, false);
    // The value 0.6 marks an utterance as no speech, while 0.59 does not, so the threshold counts
    // as reached at 0.6.
    EXPECT_EQ(line.utterances, 3);
    EXPECT_EQ(line.heard,
              (std::vector<std::string>{"(no speech) Quorel sustabdyk",
                                        "Quorel pradėk projektą Arka", "Quorel sustabdyk"}));
    EXPECT_EQ(line.recognitionMs, (std::vector<std::int64_t>{310, 420, 280}));
    // The second utterance holds the first parsed command, so start wins over the later stop.
    EXPECT_EQ(line.command, "start");
    EXPECT_EQ(line.match, "matched");
    EXPECT_EQ(line.project, "p-arka");
    // A matched project comes with no candidate list.
    EXPECT_FALSE(line.candidates);

    // Each utterance's length in seconds to two decimals; each holds its sound.
    ASSERT_EQ(recognizer.lengths.size(), 3u);
    ASSERT_EQ(line.seconds.size(), 3u);
    const std::vector<double> sound = {1.0, 0.5, 0.7};
    for (std::size_t i = 0; i < 3; ++i) {
        // The exact length follows from the samples the recogniser received.
        const double exact = static_cast<double>(recognizer.lengths[i]) / 16000;
        EXPECT_NEAR(line.seconds[i], exact, 0.005) << i;
        // Seconds are rounded to two decimals, for example 1.2375 s gives 1.24.
        EXPECT_DOUBLE_EQ(line.seconds[i] * 100, std::round(exact * 100)) << i;
        // Each utterance is longer than its sound and less than 1.2 s longer, so it takes in some
        // silence around it.
        EXPECT_GT(exact, sound[i]) << i;
        EXPECT_LT(exact, sound[i] + 1.2) << i;
    }
    // With false, no prompt is passed.
    for (const auto& prompt : recognizer.prompts) EXPECT_EQ(prompt, std::nullopt);
}

TEST(VoiceTest, PrintsTheFieldNamesAsKeysAndOmitsWhatIsAbsent) {
    VoiceTest::Line line;
    line.file = "a/b.wav";
    line.utterances = 2;
    line.command = "assign";
    line.match = "unclear";
    line.candidates = std::vector<std::string>{"p-arka", "p-star"};
    line.recognitionMs = {12, 7};
    line.heard = {"Quorel", "(no speech) "};
    line.seconds = {1.25, 0.5};
    // Keys are sorted, and heard text, including "(no speech) " with its trailing space, is kept
    // verbatim.
    EXPECT_EQ(line.json(),
              R"({"candidates":["p-arka","p-star"],"command":"assign","file":"a/b.wav",)"
              R"("heard":["Quorel","(no speech) "],"match":"unclear","recognitionMs":[12,7],)"
              R"("seconds":[1.25,0.5],"utterances":2})");
}

TEST(VoiceTest, ReportsTheCommandsProjectMatch) {
    struct Case {
        std::string name;
        std::vector<Project> projects;
        std::vector<std::string> heard;
        std::optional<std::string> command, match, project;
        std::optional<std::vector<std::string>> candidates;
    };
    // "Quorel." followed by "sustabdyk" joins into a stop, and stop reports no match. "North Star"
    // is an alias of p-star. A start naming nothing matches "none". Kelionxx is left out of the
    // unclear candidates. Text without the wake word, or a bare wake word at the end, yields no
    // command.
    const std::vector<Case> cases = {
        {"a lone wake word joined to the next utterance",
         VoiceTest::sampleProjects(),
         {"Quorel.", "sustabdyk", "Quorel pradėk"},
         "stop",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"an alias",
         VoiceTest::sampleProjects(),
         {"labas", "Quorel projektas North Star", ""},
         "assign",
         "matched",
         "p-star",
         std::nullopt},
        {"no project named",
         VoiceTest::sampleProjects(),
         {"Quorel pradėk", "", ""},
         "start",
         "none",
         std::nullopt,
         std::nullopt},
        // The catalogue offers Kelionė before Kelionis (the better score first); the line
        // lists them as the catalogue does.
        {"unclear candidates in the catalogue's order",
         {{"k2", "Kelionis", {}, std::nullopt},
          {"k3", "Kelionxx", {}, std::nullopt},
          {"k1", "Kelionė", {}, std::nullopt}},
         {"Quorel projektas keliones", "", ""},
         "assign",
         "unclear",
         std::nullopt,
         std::vector<std::string>{"k2", "k1"}},
        {"nothing heard", VoiceTest::sampleProjects(), {"labas", "", "Quorel"}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Transcription> script;
        // Every transcription sits at 0.1, below the no-speech threshold, so all are parsed.
        for (const auto& text : c.heard) script.push_back({text, 5, 0.1F});
        ScriptedRecognizer recognizer(script);
        const ProjectCatalog catalog(c.projects);
        // With true, each recognition receives kPrompt.
        const auto line = VoiceTest::check("f.wav", threeUtterances(), recognizer, catalog, true);
        EXPECT_EQ(line.heard, c.heard) << c.name;
        EXPECT_EQ(line.command, c.command) << c.name;
        EXPECT_EQ(line.match, c.match) << c.name;
        EXPECT_EQ(line.project, c.project) << c.name;
        EXPECT_EQ(line.candidates, c.candidates) << c.name;
        for (const auto& prompt : recognizer.prompts) {
            EXPECT_EQ(prompt, std::string(VoiceTest::kPrompt)) << c.name;
        }
    }
}

TEST(VoiceTest, SpeechStillGoingAtTheEndOfTheFileIsNoUtterance) {
    ScriptedRecognizer recognizer({{"Quorel pradėk", 5, 0.0F}});
    // The second burst runs to the end of the buffer with no silence after it.
    const auto samples = Audio().silence(0.5).speech(1.0).silence(1.5).speech(1.0).samples;
    const auto line = VoiceTest::check("cut.wav", samples, recognizer, sampleCatalog, false);
    // Only the first burst counts, so the one scripted start is the command.
    EXPECT_EQ(line.utterances, 1);
    EXPECT_EQ(line.command, "start");
}

TEST(VoiceTest, SampleProjects) {
    const auto projects = VoiceTest::sampleProjects();
    ASSERT_EQ(projects.size(), 3u);
    // The third field holds aliases, which recognition uses as other names for the project.
    EXPECT_EQ(projects[0], (Project{"p-horizon", "Horizon", {"Horizontas"}, std::nullopt}));
    EXPECT_EQ(projects[1], (Project{"p-arka", "Arka", {}, std::nullopt}));
    EXPECT_EQ(projects[2], (Project{"p-star", "Šiaurės žvaigždė", {"North Star"}, std::nullopt}));
}

}  // namespace
}  // namespace quorel
