#pragma once

// Speech made at test time by espeak-ng (scripts/install-deps.sh installs it), as the speech
// recognisers hear it: 16 kHz mono float samples. Tests that need it start with
// QUOREL_REQUIRE_SPEECH_SYNTHESIZER(): it skips with a message when a developer runs ctest
// without espeak-ng, and fails when the harness said speech is required
// (QUOREL_TEST_SPEECH=required, exported by scripts/test.sh).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorel::testing {

inline constexpr const char* kSpeechRequiredVariable = "QUOREL_TEST_SPEECH";

// Whether the harness said tests that need synthetic speech must not be skipped.
inline bool testSpeechRequired() {
    const char* required = std::getenv(kSpeechRequiredVariable);
    return required != nullptr && std::string(required) == "required";
}

// One utterance, or why it could not be made.
struct SpokenClip {
    static constexpr int kSampleRate = 16'000;

    std::vector<float> samples;
    std::string error;

    bool ok() const { return error.empty(); }
    double seconds() const { return static_cast<double>(samples.size()) / kSampleRate; }
};

// `text` spoken by espeak-ng's `voice` ("en-us", "lt", …) at `wordsPerMinute`, resampled from
// the synthesiser's rate to 16 kHz mono.
SpokenClip speak(const std::string& text, const std::string& voice, int wordsPerMinute = 160);

// Whether espeak-ng runs here; empty when it does, otherwise why not and what to do.
std::string speechSynthesizerProblem();

// Writes 16 kHz mono samples as a 16-bit PCM WAV file (to play into a virtual microphone).
bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples);

}  // namespace quorel::testing

#define QUOREL_REQUIRE_SPEECH_SYNTHESIZER()                                        \
    do {                                                                           \
        const std::string problem = ::quorel::testing::speechSynthesizerProblem(); \
        if (!problem.empty()) {                                                    \
            if (::quorel::testing::testSpeechRequired()) FAIL() << problem;        \
            GTEST_SKIP() << problem;                                               \
        }                                                                          \
    } while (false)
