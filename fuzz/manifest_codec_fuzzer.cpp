// Feeds arbitrary bytes to the manifest decoder. Any input must either fail cleanly or decode to
// a manifest that survives an encode/decode round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/recording/manifest_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = quorel::ManifestCodec::decode(text);
    if (!decoded) return 0;
    const std::string encoded = quorel::ManifestCodec::encode(*decoded);
    auto again = quorel::ManifestCodec::decode(encoded);
    if (!again || !(*again == *decoded)) std::abort();
    if (quorel::ManifestCodec::encode(*again) != encoded) std::abort();
    return 0;
}
