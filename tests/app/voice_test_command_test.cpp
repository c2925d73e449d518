/*
 * Drives VoiceTestCommand::run end to end with fakes in place of its services. A RecordingLoader
 * stands in for the speech model loader and records which model and file were asked for. Every
 * recognizer it hands out hears one fixed text and logs the prompt it was given, and an in-memory
 * map stands in for the audio reader. Each test fills audio_ with sample buffers keyed by path,
 * calls run() with command-line arguments, and checks the exit status, the JSON lines on out, the
 * single error line on err, and what the loader recorded. The model store looks in a temporary
 * home folder where SetUp writes turbo.bin, so turbo is downloaded and small is not unless a test
 * writes small.bin.
 */
#include "app/voice_test_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;

// One second of silence, a second of speech-like tone (a quiet frame every 600 ms) and a pause
// long enough to end the utterance: one utterance for the segmenter.
std::vector<float> oneUtterance() {
    // 8000 samples of silence, which is half a second at the 16 kHz rate the tone's phase below is
    // computed for.
    std::vector<float> samples(8000, 0.0F);
    // 33 frames of 480 samples, 30 ms each, make 15840 samples, or 0.99 s of sound.
    for (int frame = 0; frame < 33; ++frame) {
        for (int i = 0; i < 480; ++i) {
            // A 500 Hz tone restarted at each frame. 480 samples hold exactly 15 periods (500 ×
            // 480 / 16000), so consecutive frames join without a jump in the waveform.
            const double phase = 2 * std::numbers::pi * 500 * i / 16000;
            // Of frames 0 to 32, only frame 19 meets frame % 20 == 19, so the sound has a single
            // quiet 30 ms gap and stays at amplitude 0.14 elsewhere.
            samples.push_back(frame % 20 == 19 ? 0.0F : static_cast<float>(0.14 * std::sin(phase)));
        }
    }
    // 24000 trailing zeros, 1.5 s at 16 kHz, give the pause that closes the utterance.
    samples.resize(samples.size() + 24000, 0.0F);
    return samples;
}

// Hears every utterance as the same text and remembers the prompts it was given.
class FixedRecognizer : public SpeechRecognizer {
  public:
    // prompts is held by reference, so the vector it names (the loader's own here) must outlive
    // every recognizer the loader returns.
    FixedRecognizer(std::string text, std::vector<std::optional<std::string>>& prompts)
        : text_(std::move(text)), prompts_(prompts) {}
    Transcription transcribe(std::span<const float>,
                             const std::optional<std::string>& prompt) override {
        // Every transcribe call appends its prompt, including nullopt, so the number of entries
        // equals the number of utterances heard.
        prompts_.push_back(prompt);
        // The 42 comes back as the utterance's recognition time, which the command prints as
        // "recognitionMs":[42].
        return {text_, 42, 0.0F};
    }

  private:
    std::string text_;
    std::vector<std::optional<std::string>>& prompts_;
};

// Records which model was asked for and hands out a FixedRecognizer, or fails.
class RecordingLoader : public SpeechRecognizerLoader {
  public:
    Expected<std::unique_ptr<SpeechRecognizer>, std::string> load(
        VoiceModel model, const fs::path& modelFile) override {
        // Each call is recorded before the failure check, so a failed load still shows up in
        // loaded.
        loaded.emplace_back(model, modelFile);
        // A set failure message becomes the Expected's error, and no recognizer is made.
        if (failure) return *failure;
        return std::unique_ptr<SpeechRecognizer>(std::make_unique<FixedRecognizer>(text, prompts));
    }
    std::string text = "Quorel pradėk projektą Arka";
    std::optional<std::string> failure;
    std::vector<std::pair<VoiceModel, fs::path>> loaded;
    std::vector<std::optional<std::string>> prompts;
};

// No download happens in this mode.
class NoTransport : public ModelDownloadTransport {
  public:
    std::optional<std::string> fetch(const Request&, ModelDownloadSink&,
                                     const std::stop_token&) override {
        // Every fetch fails, so the store can only use model files already on disk.
        return "no network in this test";
    }
};

class VoiceTestCommandTest : public ::testing::Test {
  protected:
    testing::TestFolder home_;
    NoTransport transport_;
    // Declared after home_ and transport_ because members are built in declaration order and the
    // store takes both. The catalog's numbers, 4 and 5, equal the byte lengths of the contents
    // written for turbo.bin ("abcd") and small.bin ("abcde").
    ModelStore models_{home_.path(), ModelCatalog({"turbo.bin", 4, ""}, {"small.bin", 5, ""}),
                       transport_};
    RecordingLoader loader_;
    std::map<std::string, std::vector<float>> audio_;

    // Puts turbo.bin in place for every test; small.bin exists only where a test writes it.
    void SetUp() override { testing::writeFile(modelFile("turbo.bin"), "abcd"); }

    fs::path modelFile(const std::string& name) const {
        return home_.path() / "Quorel" / "Models" / name;
    }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    // Builds the services afresh on each call so the configured model can vary per case, captures
    // the command's two streams, and returns them with the exit status.
    Result run(const std::vector<std::string>& arguments,
               VoiceModel configured = VoiceModel::turbo) {
        const VoiceTestCommand::Services services{
            configured, models_, loader_,
            [this](const fs::path& path) -> Expected<std::vector<float>, std::string> {
                // Audio is looked up by the path string exactly as passed on the command line, so
                // "rec/take1.wav" needs that full key. A missing key gives the error text that the
                // command prefixes with its name and the file.
                const auto found = audio_.find(path.string());
                if (found == audio_.end()) return std::string("open failed: No such file");
                return found->second;
            }};
        std::ostringstream out;
        std::ostringstream err;
        const int status = VoiceTestCommand::run(arguments, services, out, err);
        return {status, out.str(), err.str()};
    }
};

TEST_F(VoiceTestCommandTest, PrintsOneLinePerFileInOrder) {
    audio_["rec/take1.wav"] = oneUtterance();
    // 32000 zeros, two seconds of silence, yield no utterance, so that file's line has empty
    // arrays and no command, match or project keys.
    audio_["take2.m4a"] = std::vector<float>(32000, 0.0F);
    // The utterance holds the pre-roll, the sound and the pause that closed it: 1.89 s.
    const auto result = run({"rec/take1.wav", "take2.m4a"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Each file is reported by name only, without its rec/ folder, and the keys of each expected
    // line are in alphabetical order.
    EXPECT_EQ(result.out,
              R"({"command":"start","file":"take1.wav","heard":["Quorel pradėk projektą Arka"],)"
              R"("match":"matched","project":"p-arka","recognitionMs":[42],"seconds":[1.89],)"
              R"("utterances":1})"
              "\n"
              R"({"file":"take2.m4a","heard":[],"recognitionMs":[],"seconds":[],"utterances":0})"
              "\n");
    // Both files share one model load. Only the single utterance reached the recognizer, and it
    // got no prompt because --prompt was not given.
    ASSERT_EQ(loader_.loaded.size(), 1u);
    EXPECT_EQ(loader_.loaded[0], std::make_pair(VoiceModel::turbo, modelFile("turbo.bin")));
    EXPECT_EQ(loader_.prompts, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(VoiceTestCommandTest, OptionsChooseTheModelAndThePrompt) {
    // Makes small downloaded for this test; its 5 bytes match the catalog entry.
    testing::writeFile(modelFile("small.bin"), "abcde");
    struct Case {
        // Each case gives the arguments, the configured model, the model and file the loader
        // should receive, and whether prompts should be set.
        std::vector<std::string> arguments;
        VoiceModel configured;
        VoiceModel loaded;
        fs::path file;
        bool prompt;
    };
    const std::vector<Case> cases = {
        {{}, VoiceModel::turbo, VoiceModel::turbo, modelFile("turbo.bin"), false},
        {{}, VoiceModel::small, VoiceModel::small, modelFile("small.bin"), false},
        {{"--model", "small"}, VoiceModel::turbo, VoiceModel::small, modelFile("small.bin"), false},
        {{"--model", "turbo", "--prompt"},
         VoiceModel::small,
         VoiceModel::turbo,
         modelFile("turbo.bin"),
         true},
        // The built-in model has no file.
        {{"--model", "basic"}, VoiceModel::turbo, VoiceModel::basic, fs::path(), false},
        // An unknown name, or none, leaves the model as it was; the name is not a file.
        {{"--model", "Small", "a.wav"},
         VoiceModel::turbo,
         VoiceModel::turbo,
         modelFile("turbo.bin"),
         false},
        {{"--prompt", "a.wav", "--model"},
         VoiceModel::small,
         VoiceModel::small,
         modelFile("small.bin"),
         true},
    };
    audio_["a.wav"] = oneUtterance();
    // An audio entry named Small makes a misreading of the --model value as a file visible,
    // because the first output line would then belong to Small rather than a.wav.
    audio_["Small"] = oneUtterance();
    for (const auto& c : cases) {
        // The loader is shared by all cases, so its records are cleared before each run.
        loader_.loaded.clear();
        loader_.prompts.clear();
        const auto result = run(c.arguments, c.configured);
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(loader_.loaded.size(), 1u);
        // Streaming the argument count tells which case failed.
        EXPECT_EQ(loader_.loaded[0], std::make_pair(c.loaded, c.file)) << c.arguments.size();
        const bool fileGiven =
            std::find(c.arguments.begin(), c.arguments.end(), "a.wav") != c.arguments.end();
        EXPECT_EQ(result.out.starts_with(R"({"command":"start","file":"a.wav")"), fileGiven)
            << result.out;
        // Without a.wav there are no utterances and so no prompts to check. With it, each recorded
        // prompt must be the fixed prompt text or absent, as the case says.
        for (const auto& prompt : loader_.prompts) {
            EXPECT_EQ(prompt, c.prompt
                                  ? std::optional<std::string>("Quorel, pradėk. Quorel, sustabdyk.")
                                  : std::nullopt);
        }
    }
}

TEST_F(VoiceTestCommandTest, AProjectsFileReplacesTheSampleProjects) {
    const fs::path projects = home_ / "projects.json";
    testing::writeFile(projects,
                       R"({"projects":[{"id":"k-1","name":"Kelionė","voiceAliases":["Travel"]}]})");
    audio_["a.wav"] = oneUtterance();
    // The recognizer hears the lowercase "travel" while the file's alias is "Travel". The match
    // yields k-1 from the file rather than p-arka, the sample project seen in the first test.
    loader_.text = "Quorel projektas travel";
    const auto result = run({"a.wav", "--projects", projects.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(R"("command":"assign",)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(R"("match":"matched","project":"k-1",)"), std::string::npos)
        << result.out;
}

TEST_F(VoiceTestCommandTest, FailuresSayWhatOnOneLineWithStatus2) {
    // The only project has an id but no name.
    testing::writeFile(home_ / "bad.json", R"({"projects":[{"id":"x"}]})");
    audio_["good.wav"] = oneUtterance();
    const std::string notDownloaded =
        "voice-test: model small is not downloaded; open Quorel → Settings → Voice, or run with "
        "the app once\n";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::optional<std::string> loadFailure;
        std::string err;
        std::string outPrefix;
    };
    // The unreadable-projects case also asks for the undownloaded small model, yet it reports the
    // projects error. This shows the projects file is read before the model is checked.
    const std::vector<Case> cases = {
        {"model not downloaded", {"--model", "small", "x.wav"}, {}, notDownloaded, ""},
        {"unreadable projects",
         {"--projects", (home_ / "bad.json").string(), "--model", "small"},
         {},
         "voice-test: cannot read projects from " + (home_ / "bad.json").string() + "\n",
         ""},
        {"missing projects",
         {"--projects", (home_ / "none.json").string()},
         {},
         "voice-test: cannot read projects from " + (home_ / "none.json").string() + "\n",
         ""},
        {"projects without a file",
         {"a.wav", "--projects"},
         {},
         "voice-test: --projects needs a file\n",
         ""},
        {"model does not load",
         {"good.wav"},
         "Cannot load the speech model at /m/turbo.bin",
         "voice-test: Cannot load the speech model at /m/turbo.bin\n",
         ""},
        {"unreadable audio after a good file",
         {"good.wav", "gone.wav", "good.wav"},
         {},
         "voice-test: gone.wav: open failed: No such file\n",
         R"({"command":"start","file":"good.wav")"},
    };
    for (const auto& c : cases) {
        // Set on every case, including to nullopt, so one case's load failure does not carry over
        // to the next.
        loader_.failure = c.loadFailure;
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_TRUE(result.out.starts_with(c.outPrefix)) << c.name << ": " << result.out;
        // At most the files before the failing one were printed.
        EXPECT_LE(std::count(result.out.begin(), result.out.end(), '\n'), 1) << c.name;
    }
}

}  // namespace
}  // namespace quorel
