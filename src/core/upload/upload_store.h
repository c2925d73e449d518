#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/storage/atomic_file.h"
#include "core/upload/upload_state.h"

namespace quorel {

// Reads and writes a recording folder's uploads.json, which keeps one UploadState per server.
class UploadStore {
  public:
    // The state for `server`, or a fresh one (no completedAt) when the file is missing or
    // unreadable or has no entry for that server. The result's server is always `server`.
    static UploadState load(const std::filesystem::path& folder, const std::string& server);

    // Stores `state` under its server, keeping every other server's entry, with an atomic
    // replace of folder/uploads.json. Returns the error text when encoding or writing fails.
    //
    // With Durability::deferred the replace skips its flushes and the caller must call
    // makeDurable() later, before anything (such as retention) relies on the receipts. This is
    // safe because uploads.json only records what the server already holds: if a power loss
    // takes the newest receipts, the units are sent again and the server answers 200 for the
    // same content.
    static std::optional<std::string> save(
        const UploadState& state, const std::filesystem::path& folder,
        AtomicFile::Durability durability = AtomicFile::Durability::immediate);

    // Flushes folder/uploads.json and then the folder, so that a save with deferred durability
    // survives a power loss. Returns the error text when a flush fails; the content may then be
    // lost, and only a new save with immediate durability makes it safe again (a second flush
    // could report success for data the first one dropped).
    static std::optional<std::string> makeDurable(const std::filesystem::path& folder);

    // Every server's state in folder/uploads.json. A file that cannot be read or decoded gives an
    // empty map, silently: its units then count as never attempted and are sent again.
    static UploadStatesByServer loadAll(const std::filesystem::path& folder);
};

}  // namespace quorel
