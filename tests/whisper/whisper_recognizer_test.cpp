/*
 * Loads a recogniser from a generated tiny model file and checks four things: it transcribes a
 * tone to empty text, it keeps the library's log silent unless QUOREL_WHISPER_LOG is set, it pads
 * input too short for the library, and it reports every load failure with the file's path. Before
 * each test, the fixture writes the model into a fresh test folder. That model has a model file's
 * shape but loads no tensors.
 */
#include "whisper/whisper_recognizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "test_folder.h"
#include "whisper/tensor_free_model.h"

namespace quorel {
namespace {

using testing::ScopedEnv;

using testing::TestFolder;

// A quiet 440 Hz tone at 16 kHz.
std::vector<float> tone(std::size_t samples) {
    // With an amplitude of 0.1 at 440 Hz and 16000 samples a second, 8'000 samples are half a
    // second and 800 samples are 50 ms.
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.1F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
    return out;
}

class WhisperRecognizerTest : public ::testing::Test {
  protected:
    // Asserting in SetUp stops the test when the model file can't be written.
    void SetUp() override { ASSERT_TRUE(TensorFreeModel::tiny().write(model)); }

    TestFolder folder;
    std::filesystem::path model = folder / "ggml-tiny.bin";
};

TEST_F(WhisperRecognizerTest, LoadsQuietlyAndRecognisesNothingInHalfASecond) {
    // With the variable unset, the library must print nothing: everything written to stderr from
    // load through reset is captured and must be empty.
    ScopedEnv log("QUOREL_WHISPER_LOG", nullptr);
    ::testing::internal::CaptureStderr();
    auto recognizer = WhisperRecognizer::load(model);
    ASSERT_TRUE(recognizer.ok()) << recognizer.error();

    for (const auto& prompt :
         {std::optional<std::string>(), std::optional<std::string>("Quorel")}) {
        const auto before = std::chrono::steady_clock::now();
        const Transcription result = (*recognizer)->transcribe(tone(8'000), prompt);
        const auto outside = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - before);
        EXPECT_EQ(result.text, "");
        EXPECT_GE(result.milliseconds, 0);
        // The recogniser's own figure times only part of the call, so it can't exceed the wall
        // time measured around it.
        EXPECT_LE(result.milliseconds, outside.count());
        EXPECT_GE(result.noSpeechProbability, 0.0F);
        EXPECT_LE(result.noSpeechProbability, 1.0F);
    }
    // Releasing the recogniser inside the capture makes any output from its teardown count too.
    recognizer->reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(WhisperRecognizerTest, LibraryLogIsLeftOnWhenAskedAndShortInputIsPadded) {
    // An empty value still counts as set, so the library log stays on.
    ScopedEnv log("QUOREL_WHISPER_LOG", "");
    ::testing::internal::CaptureStderr();
    auto recognizer = WhisperRecognizer::load(model);
    ASSERT_TRUE(recognizer.ok()) << recognizer.error();
    // 50 ms: the library itself skips anything under 100 ms with a warning.
    EXPECT_EQ((*recognizer)->transcribe(tone(800), std::nullopt).text, "");
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("no tensors loaded from model file"), std::string::npos) << output;
    // The library's short-input warning must be absent, which shows that the 800 samples were
    // padded before they reached it.
    EXPECT_EQ(output.find("input is too short"), std::string::npos) << output;
}

TEST_F(WhisperRecognizerTest, FilesThatDoNotLoadNameTheirPath) {
    // The noise is the high byte of each step of a fixed-seed multiply-and-add sequence, so the
    // file is the same on every run.
    std::string noise(4096, '\0');
    std::uint32_t state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 24);
    }
    testing::writeFile(folder / "noise.bin", noise);
    testing::writeFile(folder / "empty.bin", "");
    // A missing file, random bytes and an empty file must all fail with the same message, naming
    // the path.
    for (const auto& path : {folder / "missing.bin", folder / "noise.bin", folder / "empty.bin"}) {
        const auto recognizer = WhisperRecognizer::load(path);
        ASSERT_FALSE(recognizer.ok()) << path;
        EXPECT_EQ(recognizer.error(), "Cannot load the speech model at " + path.string());
    }
}

}  // namespace
}  // namespace quorel
