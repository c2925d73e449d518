/*
 * Scans the recordings folder and turns each unfinished recording's manifest into a Recording
 * carrying its metadata document and hash. unfinishedFolders() lists the candidates and drops
 * cached decodings of finished ones. read() returns the cached Recording while the manifest's stat
 * identity is unchanged, and otherwise decodes it again and caches the result. markFinished() and
 * reopenFinished() edit the finished set that both of the others consult.
 */
#include "core/upload/recording_catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/log/app_logger.h"
#include "core/storage/manifest_store.h"
#include "core/upload/archive_payload.h"

namespace quorel {

std::optional<RecordingCatalog::ManifestIdentity> RecordingCatalog::ManifestIdentity::of(
    const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds fold into one count, so two saves within the same second are told
    // apart when the file system keeps sub-second times.
    return ManifestIdentity{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

RecordingCatalog::RecordingCatalog(std::filesystem::path root) : root_(std::move(root)) {}

std::vector<std::string> RecordingCatalog::unfinishedFolders() {
    // Decodings of recordings marked finished since the last scan are dropped here, so the cache
    // holds only recordings still being worked on.
    std::erase_if(decoded_, [this](const auto& entry) { return finished_.count(entry.first) > 0; });
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(root_, error);
    if (error) return names;
    // A failed iteration step ends the listing with the names collected so far rather than failing
    // the whole scan.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && finished_.count(name) == 0) {
            names.push_back(std::move(name));
        }
    }
    // The directory iterator's order is unspecified, so sorting by name is what makes the order
    // stable from one scan to the next.
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<const RecordingCatalog::Recording> RecordingCatalog::read(
    const std::string& folderName) {
    const std::filesystem::path folder = root_ / folderName;
    const auto identity = ManifestIdentity::of(folder / ManifestStore::fileName);
    // When stat fails, the cache is bypassed and the manifest is read afresh.
    if (identity) {
        if (auto known = decoded_.find(folderName);
            known != decoded_.end() && known->second.identity == *identity) {
            return known->second.recording;
        }
    }

    auto manifest = ManifestStore::read(folder);
    if (!manifest) return nullptr;
    auto fresh = std::make_shared<Recording>();
    fresh->folderName = folderName;
    fresh->folder = folder;
    fresh->manifest = std::move(manifest).value();
    // Recordings that are not to be archived are marked finished, so later scans skip them without
    // reading their manifest again.
    if (!ArchivePayload::isArchivable(fresh->manifest)) {
        markFinished(folderName);
        return nullptr;
    }
    auto body = ArchivePayload::metadata(fresh->manifest, folder);
    if (!body) {
        AppLogger::shared().error("upload",
                                  "Not uploading " + fresh->manifest.id + ": " + body.error());
        markFinished(folderName);
        return nullptr;
    }
    fresh->body = std::move(body).value();
    fresh->hash = ArchivePayload::hash(fresh->body);
    if (identity) {
        decoded_.insert_or_assign(folderName, Entry{*identity, fresh});
    } else {
        // The file could not be identified: what was read serves this step only.
        decoded_.erase(folderName);
    }
    return fresh;
}

void RecordingCatalog::markFinished(const std::string& folderName) {
    finished_.insert(folderName);
}

void RecordingCatalog::reopenFinished() {
    finished_.clear();
}

}  // namespace quorel
