// Feeds arbitrary bytes to the projects.json decoder. Whatever decodes must survive an
// encode/decode round trip unchanged and encode to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/projects/project_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = quorel::ProjectCache::decode(text);
    if (!decoded) return 0;
    const std::string encoded = quorel::ProjectCache::encode(*decoded);
    const auto again = quorel::ProjectCache::decode(encoded);
    if (!again || !(*again == *decoded)) std::abort();
    if (quorel::ProjectCache::encode(*again) != encoded) std::abort();
    // What the cache offers for its own server is exactly its list.
    if (decoded->projectsFor(decoded->server) != decoded->projects) std::abort();
    return 0;
}
