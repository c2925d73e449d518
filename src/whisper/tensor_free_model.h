#pragma once

#include <cstdint>
#include <filesystem>

namespace quorel {

// A whisper.cpp ggml model file with the header, mel filters and vocabulary of a given model shape
// but no tensors. whisper.cpp loads such a file as an empty model (weights left at zero) and runs
// the full computation of that shape on it, recognising nothing: a stand-in for a real model with
// the same cost per utterance, for measuring a model before it is downloaded, and for the tests
// and benchmarks, where the real models cannot be downloaded.
struct TensorFreeModel {
    std::int32_t vocabulary = 51865;
    std::int32_t audioContext = 1500;
    std::int32_t audioState = 384;
    std::int32_t audioHeads = 6;
    std::int32_t audioLayers = 4;
    std::int32_t textContext = 448;
    std::int32_t textState = 384;
    std::int32_t textHeads = 6;
    std::int32_t textLayers = 4;
    std::int32_t mels = 80;
    // 1: 16-bit float weights, as the published models.
    std::int32_t fileType = 1;

    // The shapes of the published multilingual models.
    static TensorFreeModel tiny();
    static TensorFreeModel small();
    static TensorFreeModel largeV3Turbo();

    // Writes the file (replacing any file at `path`); false when it cannot be written.
    bool write(const std::filesystem::path& path) const;
};

}  // namespace quorel
