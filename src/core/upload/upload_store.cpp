#include "core/upload/upload_store.h"

#include <fstream>
#include <iterator>

#include "core/storage/atomic_file.h"
#include "core/upload/upload_state_codec.h"

namespace quorel {
namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // A failing read(2) (a folder in the file's place, an I/O error) makes the file buffer throw
    // out of the iterator instead of setting badbit; either way the file cannot be read.
    try {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

}  // namespace

UploadStatesByServer UploadStore::loadAll(const std::filesystem::path& folder) {
    auto bytes = readWholeFile(folder / UploadState::fileName);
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
                                             const std::filesystem::path& folder) {
    UploadStatesByServer all = loadAll(folder);
    all.insert_or_assign(state.server, state);
    auto text = UploadStateCodec::encode(all);
    if (!text) return "Could not encode uploads.json: " + text.error().message;
    if (auto error = AtomicFile::write(*text, folder / UploadState::fileName)) {
        return error->description();
    }
    return std::nullopt;
}

}  // namespace quorel
