#include "whisper/tensor_free_model.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quorel {
namespace {

// "ggml" as the file's first four bytes read as a little-endian 32-bit number.
constexpr std::uint32_t kMagic = 0x67676d6c;
// Frequency bins of whisper's 400-sample FFT: 400 / 2 + 1.
constexpr std::int32_t kFftBins = 201;
// The byte-level BPE tokens of the multilingual models; whisper.cpp adds the special tokens
// (end of text, languages, timestamps, ...) up to the vocabulary size itself.
constexpr std::int32_t kTextTokens = 50257;

template <class T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

TensorFreeModel TensorFreeModel::tiny() {
    return {};
}

TensorFreeModel TensorFreeModel::small() {
    TensorFreeModel model;
    model.audioState = model.textState = 768;
    model.audioHeads = model.textHeads = 12;
    model.audioLayers = model.textLayers = 12;
    return model;
}

TensorFreeModel TensorFreeModel::largeV3Turbo() {
    TensorFreeModel model;
    model.vocabulary = 51866;
    model.audioState = model.textState = 1280;
    model.audioHeads = model.textHeads = 20;
    model.audioLayers = 32;
    model.textLayers = 4;
    model.mels = 128;
    return model;
}

bool TensorFreeModel::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    put(out, kMagic);
    for (const std::int32_t value :
         {vocabulary, audioContext, audioState, audioHeads, audioLayers, textContext, textState,
          textHeads, textLayers, mels, fileType}) {
        put(out, value);
    }
    // The mel filter bank: its size, then the weights (zero: no tensor sees them anyway).
    put(out, mels);
    put(out, kFftBins);
    const std::vector<float> filters(static_cast<std::size_t>(mels) * kFftBins, 0.0F);
    out.write(reinterpret_cast<const char*>(filters.data()),
              static_cast<std::streamsize>(filters.size() * sizeof(float)));
    // The vocabulary: its size, then each token as its length and bytes. The first 256 are the
    // single bytes in the byte-level BPE order (the printable ones first), which puts " " at 220
    // as in the real files: decoding looks some tokens up by their text. The merged tokens after
    // them only need to be distinct.
    std::vector<std::string> singleBytes;
    for (int byte = 0; byte < 256; ++byte) {
        if ((byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE)
            singleBytes.emplace_back(1, static_cast<char>(byte));
    }
    for (int byte = 0; byte < 256; ++byte) {
        if (!((byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE))
            singleBytes.emplace_back(1, static_cast<char>(byte));
    }
    put(out, kTextTokens);
    for (std::int32_t token = 0; token < kTextTokens; ++token) {
        std::string bytes;
        if (token < 256) {
            bytes = singleBytes[static_cast<std::size_t>(token)];
        } else {
            char merged[16];
            std::snprintf(merged, sizeof merged, "t%d", static_cast<int>(token));
            bytes = merged;
        }
        put(out, static_cast<std::uint32_t>(bytes.size()));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    return !out.fail();
}

}  // namespace quorel
