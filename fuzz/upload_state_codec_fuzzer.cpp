// Feeds arbitrary bytes to the uploads.json decoder, both as a whole file and as one server's
// state. Whatever decodes must encode, and the encoded text must decode to the same states and
// encode to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/upload/upload_state_codec.h"

namespace {

void checkFile(std::string_view text) {
    const auto decoded = quorel::UploadStateCodec::decode(text);
    if (!decoded) return;
    // Decoded texts come from JSON, so they are valid UTF-8 and every address can be written.
    const auto encoded = quorel::UploadStateCodec::encode(*decoded);
    if (!encoded) std::abort();
    const auto again = quorel::UploadStateCodec::decode(*encoded);
    if (!again || *again != *decoded) std::abort();
    const auto reencoded = quorel::UploadStateCodec::encode(*again);
    if (!reencoded || *reencoded != *encoded) std::abort();
}

void checkState(std::string_view text) {
    const auto decoded = quorel::UploadStateCodec::decodeState(text);
    if (!decoded) return;
    const std::string encoded = quorel::UploadStateCodec::encodeState(*decoded);
    const auto again = quorel::UploadStateCodec::decodeState(encoded);
    if (!again || !(*again == *decoded)) std::abort();
    if (quorel::UploadStateCodec::encodeState(*again) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkFile(text);
    checkState(text);
    return 0;
}
