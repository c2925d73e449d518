/*
 * Checks that recognitionParameters sets greedy, single-segment Lithuanian decoding with no
 * context, no timestamps and no console printing, and passes the prompt pointer and thread count
 * through unchanged. It also checks that recognitionThreads clamps the hardware count to between
 * one and four.
 */
#include "whisper/recognition_parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace quorel {
namespace {

TEST(RecognitionParametersTest, GreedyLithuanianSingleShortSegment) {
    const char* prompt = "Quorel";
    // Both a real prompt and nullptr are tried, to show that every other setting is the same
    // either way. The last check compares pointers, not text.
    for (const char* initialPrompt : {prompt, static_cast<const char*>(nullptr)}) {
        const whisper_full_params params = recognitionParameters(initialPrompt, 3);
        EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
        EXPECT_EQ(params.n_threads, 3);
        EXPECT_TRUE(params.no_context);
        EXPECT_TRUE(params.no_timestamps);
        EXPECT_TRUE(params.single_segment);
        EXPECT_FALSE(params.print_special);
        EXPECT_FALSE(params.print_progress);
        EXPECT_FALSE(params.print_realtime);
        EXPECT_FALSE(params.print_timestamps);
        EXPECT_EQ(params.max_tokens, 40);
        EXPECT_EQ(params.audio_ctx, 512);
        EXPECT_TRUE(params.suppress_blank);
        EXPECT_TRUE(params.suppress_nst);
        // Both the temperature and its increment are zero, so decoding stays at temperature zero
        // with no step upwards.
        EXPECT_EQ(params.temperature, 0.0F);
        EXPECT_EQ(params.temperature_inc, 0.0F);
        ASSERT_NE(params.language, nullptr);
        EXPECT_EQ(std::string(params.language), "lt");
        EXPECT_FALSE(params.detect_language);
        EXPECT_EQ(params.initial_prompt, initialPrompt);
    }
}

TEST(RecognitionParametersTest, ThreadsAreOneToFour) {
    const struct {
        unsigned hardware;
        int threads;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {64, 4}};
    // Streaming c.hardware names the failing case in the failure message.
    for (const auto& c : cases) EXPECT_EQ(recognitionThreads(c.hardware), c.threads) << c.hardware;
}

}  // namespace
}  // namespace quorel
