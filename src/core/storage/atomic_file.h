#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/storage/store_error.h"

namespace quorel {

// Durable, atomic file replacement and the two flush primitives.
//
// write(): the bytes go to a fresh hidden temporary file beside the target
// (".<name>.<UUID>.tmp", exclusive create, mode 0600 whatever the umask), are flushed with fsync,
// and the file is renamed over the target; finally the folder is flushed so the rename itself
// survives a power loss. Readers see the old content or the new one, never a mix. Every failure
// before the rename leaves the old content in place and removes the temporary file.
class AtomicFile {
  public:
    enum class Durability {
        // Both flushes: once write() returns, the new content survives a power loss.
        immediate,
        // Neither flush: readers still see the old or the new complete content, and a crash of the
        // process loses nothing, but a power loss before a later syncFile() + syncFolder() may
        // bring back the old content or, on some file systems, an empty file. Only for files whose
        // loss costs repeated work and nothing else; the flushes are the slow part of a write.
        deferred,
    };

    // Returns the failed step, or nothing on success.
    static std::optional<StoreError> write(std::string_view data, const std::filesystem::path& path,
                                           Durability durability = Durability::immediate);
    static std::optional<StoreError> syncFile(const std::filesystem::path& path);
    static std::optional<StoreError> syncFolder(const std::filesystem::path& path);

    // The temporary name used for `target`: same folder, "." + name + "." + UUID + ".tmp".
    static std::filesystem::path temporaryPath(const std::filesystem::path& target);
};

}  // namespace quorel
