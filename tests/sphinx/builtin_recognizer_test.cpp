#include "sphinx/builtin_recognizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/projects/project_match_printer.h"
#include "core/voice/command_parser.h"
#include "core/voice/voice_command.h"
#include "support/spoken_clip.h"
#include "test_folder.h"

namespace quorel {

void PrintTo(const VoiceCommand& command, std::ostream* out) {
    *out << command.name();
    if (command.projectMatch()) {
        *out << " ";
        PrintTo(*command.projectMatch(), out);
    }
}

namespace {

using testing::speak;
using testing::SpokenClip;

const Project kAlpha{"alpha", "Alpha", {}, std::nullopt};
const Project kRytas{"rytas", "Rytas", {"Rytinis projektas"}, std::nullopt};
const Project kBeta{"beta", "Beta", {}, std::nullopt};

class BuiltinRecognizerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto loaded = BuiltinRecognizer::load(BuiltinRecognizer::kDefaultModelFolder,
                                              ProjectCatalog({kAlpha, kRytas}));
        if (loaded) {
            recognizer_ = std::move(loaded.value()).release();
        } else {
            loadError_ = loaded.error();
        }
    }
    static void TearDownTestSuite() {
        delete recognizer_;
        recognizer_ = nullptr;
    }
    void SetUp() override {
        QUOREL_REQUIRE_SPEECH_SYNTHESIZER();
        ASSERT_NE(recognizer_, nullptr) << loadError_;
    }

    static BuiltinRecognizer* recognizer_;
    static std::string loadError_;
};
BuiltinRecognizer* BuiltinRecognizerTest::recognizer_ = nullptr;
std::string BuiltinRecognizerTest::loadError_;

std::optional<VoiceCommand> start(ProjectMatch match = ProjectMatch::none()) {
    return VoiceCommand::start(std::move(match));
}
std::optional<VoiceCommand> assign(ProjectMatch match) {
    return VoiceCommand::assign(std::move(match));
}
std::optional<VoiceCommand> stop() {
    return VoiceCommand::stop();
}

// Commands and other speech in both languages and at three speaking rates, spoken by the
// synthesiser, recognised and parsed: each must give its command, and the sentences that are
// no command must give none. The English phrases are spoken with the American voice: the
// acoustic model is American English, and the British voice's "start recording" sounds like
// "stop recording" to it.
TEST_F(BuiltinRecognizerTest, SpokenUtterancesGiveTheirCommands) {
    const ProjectCatalog catalog({kAlpha, kRytas});
    struct Case {
        std::string voice;
        std::string text;
        std::optional<VoiceCommand> expected;
    };
    const std::vector<Case> cases{
        {"en-us", "quorel start recording", start()},
        {"en-us", "quorel stop", stop()},
        {"en-us", "quorel project alpha", assign(ProjectMatch::matched(kAlpha))},
        {"en", "quorel stop", stop()},
        {"en", "quorel project alpha", assign(ProjectMatch::matched(kAlpha))},
        {"lt", "Quorel, pradėk įrašymą", start()},
        {"lt", "Quorel, sustabdyk", stop()},
        // A stop that names the recording was heard as "pradėk įrašymą", a start.
        {"lt", "Quorel, sustabdyk įrašymą", stop()},
        {"lt", "Quorel, baik įrašymą", stop()},
        {"lt", "Quorel, projektas alfa", assign(ProjectMatch::matched(kAlpha))},
        {"lt", "Quorel, pradėk projektą Rytas", start(ProjectMatch::matched(kRytas))},
        {"en-us", "the weather is nice today", std::nullopt},
        {"en", "the weather is nice today", std::nullopt},
        {"lt", "Šiandien labai graži diena", std::nullopt},
        {"lt", "Rytoj aptarsime projekto biudžetą", std::nullopt},
    };
    const std::vector<int> rates{140, 160, 180};
    int recognised = 0;
    for (const Case& c : cases) {
        for (int rate : rates) {
            SCOPED_TRACE(c.voice + " " + std::to_string(rate) + ": " + c.text);
            const SpokenClip clip = speak(c.text, c.voice, rate);
            ASSERT_TRUE(clip.ok()) << clip.error;
            const Transcription heard = recognizer_->transcribe(clip.samples, std::nullopt);
            const std::optional<VoiceCommand> command = CommandParser::parse(heard.text, catalog);
            const std::optional<double> score = recognizer_->lastScorePerFrame();
            std::printf("%-5s %3d %-40s %4.1f s %4lld ms  \"%s\" (%s)\n", c.voice.c_str(), rate,
                        c.text.c_str(), clip.seconds(), static_cast<long long>(heard.milliseconds),
                        heard.text.c_str(),
                        score ? std::to_string(*score).c_str() : "no command path");
            EXPECT_EQ(command, c.expected) << "heard \"" << heard.text << "\"";
            EXPECT_EQ(heard.noSpeechProbability, c.expected ? 0.0F : 1.0F);
            if (command == c.expected) ++recognised;
        }
    }
    std::printf("%d of %zu clips right\n", recognised, cases.size() * rates.size());
}

// Starts and stops that the acoustic model hears badly (the British voice's "start recording"
// sounded like "stop recording" to it) and commands with words after them ("please" was heard
// as a project's name) give their own command or, when the recogniser cannot tell, an unsure
// answer with no text: never the other command, never a project that was not named.
TEST_F(BuiltinRecognizerTest, CommandsAreNeverTakenForOtherCommands) {
    const ProjectCatalog catalog({kAlpha, kRytas});
    struct Case {
        std::string voice;
        std::string text;
        VoiceCommand expected;
    };
    const std::vector<Case> cases{
        {"en", "Quorel, start recording", *start()},
        {"en", "Quorel start recording please", *start()},
        {"en-us", "Quorel start recording please", *start()},
        {"en", "Quorel, stop recording please", *stop()},
        {"lt", "Quorel, sustabdyk įrašymą", *stop()},
        {"lt", "Quorel, pradėk įrašymą prašau", *start()},
    };
    int right = 0;
    int unsure = 0;
    for (const Case& c : cases) {
        for (int rate : {140, 160, 180}) {
            SCOPED_TRACE(c.voice + " " + std::to_string(rate) + ": " + c.text);
            const SpokenClip clip = speak(c.text, c.voice, rate);
            ASSERT_TRUE(clip.ok()) << clip.error;
            const Transcription heard = recognizer_->transcribe(clip.samples, std::nullopt);
            if (heard.unsure) {
                ++unsure;
                EXPECT_EQ(heard.text, "");
                ASSERT_TRUE(recognizer_->lastMarginPerFrame());
                EXPECT_LT(*recognizer_->lastMarginPerFrame(),
                          BuiltinRecognizer::kMinMarginPerFrame);
                continue;
            }
            EXPECT_EQ(CommandParser::parse(heard.text, catalog), c.expected)
                << "heard \"" << heard.text << "\"";
            if (CommandParser::parse(heard.text, catalog) == c.expected) ++right;
        }
    }
    std::printf("%d right, %d unsure of %zu clips\n", right, unsure, cases.size() * 3);
}

// A project the catalogue did not hold is not in the grammar; once the catalogue has it, it is.
TEST_F(BuiltinRecognizerTest, NewProjectsAreRecognisedAfterTheCatalogueChanges) {
    const SpokenClip clip = speak("Quorel, projektas beta", "lt");
    ASSERT_TRUE(clip.ok()) << clip.error;
    const ProjectCatalog withBeta({kAlpha, kRytas, kBeta});

    const Transcription before = recognizer_->transcribe(clip.samples, std::nullopt);
    EXPECT_EQ(before.text.find("beta"), std::string::npos) << before.text;

    recognizer_->useProjects(withBeta);
    const Transcription after = recognizer_->transcribe(clip.samples, std::nullopt);
    EXPECT_EQ(CommandParser::parse(after.text, withBeta), assign(ProjectMatch::matched(kBeta)))
        << "heard \"" << after.text << "\"";

    recognizer_->useProjects(ProjectCatalog({kAlpha, kRytas}));
    const Transcription again = recognizer_->transcribe(clip.samples, std::nullopt);
    EXPECT_EQ(again.text.find("beta"), std::string::npos) << again.text;
}

// Silence and no samples at all hold no command.
TEST_F(BuiltinRecognizerTest, SilenceIsNoCommand) {
    for (const std::vector<float>& samples :
         {std::vector<float>(), std::vector<float>(SpokenClip::kSampleRate, 0.0F)}) {
        const Transcription heard = recognizer_->transcribe(samples, std::nullopt);
        EXPECT_EQ(heard.text, "");
        EXPECT_EQ(heard.noSpeechProbability, 1.0F);
    }
}

TEST(BuiltinRecognizerLoadTest, AMissingModelCannotBeLoaded) {
    const testing::TestFolder folder;
    const auto loaded = BuiltinRecognizer::load(folder.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "Cannot load the speech model at " + (folder.path() / "en-us").string());
}

}  // namespace
}  // namespace quorel
