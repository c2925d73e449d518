/*
 * Tests how CpuBackend picks and loads its CPU modules. best() takes the highest score, where a
 * score of 0 means the processor cannot run that module and ties go to the first listed.
 * variantsIn() lists the modules in a folder and refuses a folder or file others may write to. The
 * tests that load a module run inside EXPECT_EXIT, so the loading happens in a child process of
 * its own rather than in the test runner.
 */
#include "whisper/cpu_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "test_folder.h"
#include "whisper/tensor_free_model.h"
#include "whisper/whisper_recognizer.h"

namespace quorel {
namespace {

using testing::TestFolder;
using Variant = CpuBackend::Variant;

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// For example, with haswell 63, sapphirerapids 0, skylakex 191 and x64 1, the pick is skylakex at
// 191. An empty list, or one where every score is 0, gives no pick at all.
TEST(CpuBackendTest, BestIsTheHighestScoreThisProcessorRuns) {
    const struct {
        const char* what;
        std::vector<Variant> candidates;
        std::optional<std::string> best;
    } cases[] = {
        {"no module", {}, std::nullopt},
        {"none runs here", {{"haswell", 0, {}}, {"x64", 0, {}}}, std::nullopt},
        {"a baseline processor falls back to the baseline",
         {{"haswell", 0, {}}, {"sapphirerapids", 0, {}}, {"sse42", 0, {}}, {"x64", 1, {}}},
         "x64"},
        {"the most capable that runs",
         {{"haswell", 63, {}}, {"sapphirerapids", 0, {}}, {"skylakex", 191, {}}, {"x64", 1, {}}},
         "skylakex"},
        {"the first of equals",
         {{"cascadelake", 1215, {}}, {"cooperlake", 1215, {}}},
         "cascadelake"},
    };
    for (const auto& c : cases) {
        const auto best = CpuBackend::best(c.candidates);
        // Maps the chosen variant to its name, so the pick and the expectation can be compared as
        // optional strings.
        EXPECT_EQ(best ? std::optional(best->name) : std::nullopt, c.best) << c.what;
    }
}

// The modules built beside the library: every x86-64 level, the baseline runs everywhere, and
// this processor runs at least the level the program was once built for.
TEST(CpuBackendTest, TheLibraryFolderHoldsEveryLevelAndTheBaselineRunsHere) {
    const auto folder = CpuBackend::libraryFolder();
    ASSERT_TRUE(folder.has_value());
    const auto variants = CpuBackend::variantsIn(*folder);
    ASSERT_TRUE(variants.ok()) << variants.error();
    std::vector<std::string> names;
    for (const Variant& variant : *variants) {
        names.push_back(variant.name);
        // The baseline must score above zero, which means it runs on this processor.
        if (variant.name == "x64") {
            EXPECT_GT(variant.score, 0);
        }
    }
    for (const char* level : {"x64", "sse42", "sandybridge", "haswell", "skylakex", "icelake"})
        EXPECT_TRUE(has(names, level)) << level;
    // The variants come back ordered by name.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(CpuBackendTest, CodeOthersMayChangeIsRefused) {
    const auto folder = CpuBackend::libraryFolder();
    ASSERT_TRUE(folder.has_value());
    TestFolder copy;
    // Only the baseline module is copied into a private folder; its name "x64" comes from the file
    // name, as the check below shows.
    std::filesystem::copy_file(*folder / "libggml-cpu-x64.so", copy / "libggml-cpu-x64.so");
    ASSERT_EQ(chmod(copy.path().c_str(), 0700), 0);

    // A folder of mode 0700 holding a 0644 file is accepted and lists just the one variant.
    ASSERT_EQ(chmod((copy / "libggml-cpu-x64.so").c_str(), 0644), 0);
    const auto trusted = CpuBackend::variantsIn(copy.path());
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    ASSERT_EQ(trusted->size(), 1U);
    EXPECT_EQ(trusted->front().name, "x64");

    // A file that group and others may write to makes the whole listing fail.
    ASSERT_EQ(chmod((copy / "libggml-cpu-x64.so").c_str(), 0666), 0);
    EXPECT_FALSE(CpuBackend::variantsIn(copy.path()).ok());
    ASSERT_EQ(chmod((copy / "libggml-cpu-x64.so").c_str(), 0644), 0);
    // With the file back at 0644, a folder that anyone may write to is refused too, with a message
    // saying so.
    ASSERT_EQ(chmod(copy.path().c_str(), 0777), 0);
    const auto open = CpuBackend::variantsIn(copy.path());
    ASSERT_FALSE(open.ok());
    EXPECT_NE(open.error().find("may be changed by other users"), std::string::npos);
}

// The recogniser loads the best variant, and says which it is.
TEST(CpuBackendTest, TheRecognizerRunsOnTheBestVariant) {
    // The threadsafe style re-runs the test binary for the child instead of forking this process,
    // so the child loads its backend from a fresh start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits 0 only if four things hold. The recogniser must load, and ensureLoaded must
    // succeed. The loaded name must equal best() over the library folder's variants, and some
    // processor features must be reported. The "loaded " line on stderr is what the death-test
    // matcher requires.
    EXPECT_EXIT(
        {
            TestFolder folder;
            TensorFreeModel::tiny().write(folder / "tiny.bin");
            const auto recognizer = WhisperRecognizer::load(folder / "tiny.bin");
            const auto loaded = CpuBackend::ensureLoaded();
            const auto variants = CpuBackend::variantsIn(*CpuBackend::libraryFolder());
            const auto best = CpuBackend::best(*variants);
            std::cerr << "loaded " << (loaded ? *loaded : loaded.error()) << "\n";
            std::exit(recognizer.ok() && loaded.ok() && best && *loaded == best->name &&
                              !CpuBackend::features().empty()
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "loaded ");
}

// A processor with only the x86-64 baseline: the baseline module alone, whose code uses no
// instruction beyond SSE2, recognises (nothing, on a model without weights) all the same.
TEST(CpuBackendTest, TheBaselineVariantRecognises) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // loadNamed forces the baseline first, so the later ensureLoaded calls must report x64 rather
    // than the best variant. The reported features must lack AVX and SSE3. One second of silence
    // (16 000 zero samples) on the weightless tiny model must transcribe to empty text.
    EXPECT_EXIT(
        {
            const auto loaded = CpuBackend::loadNamed("x64");
            const auto features = CpuBackend::features();
            std::cerr << "features:";
            for (const auto& feature : features) std::cerr << " " << feature;
            std::cerr << "\n";
            TestFolder folder;
            TensorFreeModel::tiny().write(folder / "tiny.bin");
            auto recognizer = WhisperRecognizer::load(folder / "tiny.bin");
            const bool recognised =
                recognizer.ok() &&
                (*recognizer)->transcribe(std::vector<float>(16'000, 0.0F), std::nullopt).text ==
                    "";
            std::exit(loaded.ok() && *loaded == "x64" && !has(features, "AVX") &&
                              !has(features, "SSE3") && CpuBackend::ensureLoaded().ok() &&
                              *CpuBackend::ensureLoaded() == "x64" && recognised
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "features:");
}

}  // namespace
}  // namespace quorel
