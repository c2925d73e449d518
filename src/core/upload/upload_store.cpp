/*
 * Keeps uploads.json as a read-modify-write of the whole per-server map: load and save both go
 * through loadAll, and save replaces only the given server's entry before the file is replaced
 * atomically.
 */
#include "core/upload/upload_store.h"

#include "core/storage/atomic_file.h"
#include "core/upload/upload_state_codec.h"
#include "core/util/file_bytes.h"

namespace quorel {

UploadStatesByServer UploadStore::loadAll(const std::filesystem::path& folder) {
    auto bytes = FileBytes::read(folder / UploadState::fileName);
    // A missing file and an undecodable one both give an empty map, so a later save then writes
    // only the one state it is given.
    if (!bytes) return {};
    auto decoded = UploadStateCodec::decode(*bytes);
    if (!decoded) return {};
    return std::move(decoded).value();
}

UploadState UploadStore::load(const std::filesystem::path& folder, const std::string& server) {
    UploadStatesByServer all = loadAll(folder);
    auto it = all.find(server);
    if (it == all.end()) return UploadState(server);
    UploadState state = std::move(it->second);
    // A hand-edited entry may name another server inside; the entry's key is what was asked for,
    // and saving must put the state back under it.
    state.server = server;
    return state;
}

std::optional<std::string> UploadStore::save(const UploadState& state,
                                             const std::filesystem::path& folder,
                                             AtomicFile::Durability durability) {
    UploadStatesByServer all = loadAll(folder);
    // insert_or_assign replaces an earlier entry for this server; every other server's entry is
    // written back as read.
    all.insert_or_assign(state.server, state);
    auto text = UploadStateCodec::encode(all);
    if (!text) return "Could not encode uploads.json: " + text.error().message;
    if (auto error = AtomicFile::write(*text, folder / UploadState::fileName, durability)) {
        return error->description();
    }
    return std::nullopt;
}

std::optional<std::string> UploadStore::makeDurable(const std::filesystem::path& folder) {
    // The file is flushed before its folder, so the folder's entry is made durable after the data
    // it names.
    if (auto error = AtomicFile::syncFile(folder / UploadState::fileName)) {
        return error->description();
    }
    if (auto error = AtomicFile::syncFolder(folder)) return error->description();
    return std::nullopt;
}

}  // namespace quorel
