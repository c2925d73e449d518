/*
 * Keeps speech model files in a per-user folder and downloads them through a transport into a
 * locked part file. download() resumes the part from its current length, lets PartSink decide from
 * the answer's status and range what to keep, then hashes the part with sha256(), renames it over
 * the model's name and syncs the folder. Each failure becomes a ModelStoreFailure, and the part is
 * kept, removed only if empty, or removed, depending on whether it can still be the start of the
 * model.
 */
#include "core/models/model_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/storage/atomic_file.h"
#include "core/storage/private_files.h"
#include "core/util/unique_fd.h"

namespace quorel {
namespace {

// A 574041195-byte model is hashed in 69 reads before end of file, reusing one buffer.
constexpr std::size_t kDigestChunk = 8 * 1024 * 1024;

// Absent for a missing path, a stat failure or anything that is not a regular file, so a folder
// with a model's name never counts as a model or a part.
std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// Errors are discarded because the caller is already reporting its own failure.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// An empty part holds nothing worth resuming.
void removeIfEmpty(const std::filesystem::path& path) {
    // A missing part gives an absent size, which never equals zero, so only an existing
    // zero-length file is removed.
    if (regularFileSize(path) == std::uint64_t{0}) removeQuietly(path);
}

// Writes the answer into the part file: appends to it after a 206 for the requested range,
// starts it again after a 200, and refuses anything else. It never lets the file grow past the
// model's size.
class PartSink : public ModelDownloadSink {
  public:
    // Why the sink ended the transfer; none while it has accepted everything. download() reads it
    // after fetch() to choose the failure and the part's fate.
    enum class Refusal { none, status, wrongRange, tooLong, writeFailed };

    // fd must already be positioned at offset. received_ starts at offset so that the size cap and
    // progress include the bytes already in the part. file and progress are held by reference and
    // must outlive the sink.
    PartSink(int fd, std::uint64_t offset, const ModelFile& file,
             const ModelStore::ProgressCallback& progress)
        : fd_(fd), offset_(offset), file_(file), progress_(progress), received_(offset) {}

    bool begin(const ModelDownloadResponse& response) override {
        status_ = response.status;
        if (response.status == 206) {
            // A 206 must start exactly where the part ends; an absent Content-Range never equals
            // the offset and is refused too.
            if (response.rangeStart != offset_) return refuse(Refusal::wrongRange);
        } else if (response.status == 200) {
            // The whole file from its first byte: whatever the part held is dropped.
            if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
                error_ = StoreError{"truncate", errno};
                return refuse(Refusal::writeFailed);
            }
            // Counting restarts so that the cap in write() measures the new body alone.
            received_ = 0;
        } else {
            // Any other status, 416 included, is refused before a byte is written; download()
            // decides what happens to the part.
            return refuse(Refusal::status);
        }
        const std::uint64_t announced = response.bodyLength.value_or(0);
        // With a length, the total is the existing bytes plus the body: resuming at 100 with 400
        // announced gives 500, and after a 200 received_ is 0, so it is just the length. A missing
        // or zero length falls back to the catalogue size.
        total_ = announced > 0 ? received_ + announced : file_.size;
        // Reporting here shows the resume point before any body arrives.
        report();
        return true;
    }

    bool write(std::string_view bytes) override {
        // The whole chunk is checked before any of it is written, so the part never exceeds the
        // model: with size 1000 and 990 received, a 20-byte chunk is refused and nothing is
        // appended.
        if (received_ + bytes.size() > file_.size) return refuse(Refusal::tooLong);
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            // Interrupted writes are retried, and a partial write loops with the bytes still left.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A zero return sets no errno, so EIO is recorded instead.
                error_ = StoreError{"write", n < 0 ? errno : EIO};
                return refuse(Refusal::writeFailed);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            received_ += static_cast<std::uint64_t>(n);
        }
        report();
        return true;
    }

    // begin() stores the status before any check, so a refused answer still counts as begun; only
    // a transfer with no head leaves it 0.
    bool begun() const { return status_ != 0; }
    long status() const { return status_; }
    Refusal refusal() const { return refusal_; }
    const StoreError& error() const { return error_; }
    std::uint64_t received() const { return received_; }

  private:
    bool refuse(Refusal why) {
        refusal_ = why;
        return false;
    }
    void report() {
        if (progress_) progress_({received_, total_});
    }

    int fd_;
    std::uint64_t offset_;
    const ModelFile& file_;
    const ModelStore::ProgressCallback& progress_;
    std::uint64_t received_;
    std::uint64_t total_ = 0;
    long status_ = 0;
    Refusal refusal_ = Refusal::none;
    StoreError error_;
};

}  // namespace

// The transport is held by reference and must outlive the store.
ModelStore::ModelStore(std::optional<std::filesystem::path> dataHome, ModelCatalog catalog,
                       ModelDownloadTransport& transport, std::string baseAddress)
    : dataHome_(std::move(dataHome)),
      catalog_(std::move(catalog)),
      transport_(transport),
      baseAddress_(std::move(baseAddress)) {}

std::string ModelStore::baseAddress(const char* override) {
    // An empty override counts as unset and keeps the published address.
    if (override != nullptr && override[0] != '\0') return override;
    return std::string(kPublishedBaseAddress);
}

Expected<std::filesystem::path, std::string> ModelStore::directory() const {
    if (!dataHome_) {
        return Unexpected(
            std::string("No folder for speech models: neither XDG_DATA_HOME nor HOME is set."));
    }
    // The folder is created on each call, so one removed while the program runs exists again
    // before a path lookup or download.
    const std::filesystem::path folder = *dataHome_ / "Quorel" / "Models";
    const std::error_code error = PrivateFiles::createFolders(folder);
    if (error) {
        return Unexpected("create " + folder.string() + " failed: " + error.message());
    }
    return folder;
}

bool ModelStore::isInstalled(VoiceModel model) const {
    if (isBuiltIn(model)) return true;
    if (!dataHome_) return false;
    const ModelFile& file = catalog_.file(model);
    // Builds the path directly instead of calling directory(), so checking installation never
    // creates folders; a missing or non-regular file gives absent, which never equals the size.
    const auto size = regularFileSize(*dataHome_ / "Quorel" / "Models" / file.fileName);
    return size == file.size;
}

std::optional<std::filesystem::path> ModelStore::modelPath(VoiceModel model) const {
    // A built-in model needs no file, so an empty path means usable, distinct from absent when the
    // folder cannot be made.
    if (isBuiltIn(model)) return std::filesystem::path();
    const auto folder = directory();
    if (!folder) return std::nullopt;
    return *folder / catalog_.file(model).fileName;
}

std::string ModelStore::remoteAddress(VoiceModel model) const {
    // No separator is inserted, so the base must end with a slash.
    return baseAddress_ + catalog_.file(model).fileName;
}

std::filesystem::path ModelStore::partialPath(const std::filesystem::path& folder,
                                              std::string_view fileName) {
    return folder / (std::string(fileName) + ".part");
}

std::optional<ModelStoreFailure> ModelStore::download(VoiceModel model,
                                                      const ProgressCallback& progress,
                                                      const std::stop_token& cancel) {
    if (isBuiltIn(model)) {
        // Reports 1 of 1 so that progress reaches full for a model with nothing to fetch.
        if (progress) progress(ModelDownloadProgress{1, 1});
        return std::nullopt;
    }
    const auto folder = directory();
    if (!folder) return ModelStoreFailure::fileFailed(folder.error());
    const ModelFile& file = catalog_.file(model);
    const std::filesystem::path target = *folder / file.fileName;
    const std::filesystem::path part = partialPath(*folder, file.fileName);

    // A missing part starts from zero; an existing one resumes from its length.
    std::uint64_t offset = regularFileSize(part).value_or(0);
    if (offset > file.size) {
        // Longer than the model: it cannot be a beginning of it.
        removeQuietly(part);
        offset = 0;
    }

    // An offset equal to the size means the part is already whole, so no request is made and it
    // goes straight to hashing.
    if (offset < file.size) {
        // fd closes on every early return below, which also releases the flock.
        UniqueFd fd(PrivateFiles::openFile(part, O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            return ModelStoreFailure::fileFailed(StoreError{"open", errno}.description());
        }
        // Another download of the same model (a second process) would write the same part.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return ModelStoreFailure::fileFailed("This model is already being downloaded.");
            }
            return ModelStoreFailure::fileFailed(StoreError{"flock", errno}.description());
        }
        // Writes go after the bytes already held, matching the start of the range request.
        if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return ModelStoreFailure::fileFailed(StoreError{"seek", errno}.description());
        }
        PartSink sink(fd.get(), offset, file, progress);
        // An offset of zero asks for the whole file; above zero, only the rest.
        const auto transportError = transport_.fetch({remoteAddress(model), offset}, sink, cancel);
        // Complete only when the transport ended cleanly, the sink refused nothing and exactly the
        // model's size arrived; the cap in write() rules out more.
        const bool complete = transportError == std::nullopt &&
                              sink.refusal() == PartSink::Refusal::none &&
                              sink.received() == file.size;
        // Only a complete part is flushed, so its data is on disk before it is hashed and renamed.
        if (complete && ::fsync(fd.get()) != 0) {
            return ModelStoreFailure::fileFailed(StoreError{"fsync", errno}.description());
        }
        // Closing before the checks below releases the lock and reports a close error ahead of the
        // transfer's outcome.
        if (fd.close() != 0) {
            return ModelStoreFailure::fileFailed(StoreError{"close", errno}.description());
        }
        // A transfer the sink ended can finish with no transport error, so the refusal decides
        // first.
        switch (sink.refusal()) {
            case PartSink::Refusal::status:
                // 416 means the requested range does not fit the server's file, so the part is
                // dropped to start over; other statuses keep a non-empty part for the next resume.
                if (sink.status() == 416) removeQuietly(part);
                removeIfEmpty(part);
                return ModelStoreFailure::httpStatus(sink.status());
            case PartSink::Refusal::wrongRange:
                // A body starting elsewhere cannot be appended, so the part is discarded.
                removeQuietly(part);
                return ModelStoreFailure::transportFailed(
                    "The model server answered with the wrong part of the file. Try again.");
            case PartSink::Refusal::tooLong:
                // A body longer than the model cannot be it, so the part is removed and reported
                // as a checksum mismatch.
                removeQuietly(part);
                return ModelStoreFailure::checksumMismatch();
            case PartSink::Refusal::writeFailed:
                // The part is kept as written for a later resume.
                return ModelStoreFailure::fileFailed(sink.error().description());
            case PartSink::Refusal::none:
                break;
        }
        if (transportError) {
            // A dropped connection or cancellation keeps whatever arrived; only an empty part is
            // removed.
            removeIfEmpty(part);
            return ModelStoreFailure::transportFailed(*transportError);
        }
        // A clean end with no head means nothing was written.
        if (!sink.begun()) {
            removeIfEmpty(part);
            return ModelStoreFailure::transportFailed("The model server sent no answer.");
        }
        // A clean end short of the size keeps the part, and the next call resumes after the
        // received bytes.
        if (sink.received() < file.size) {
            removeIfEmpty(part);
            return ModelStoreFailure::incompleteFile(sink.received(), file.size);
        }
    } else if (progress) {
        // The part is already whole (the last run stopped before checking it).
        progress({file.size, file.size});
    }

    // The hash covers the whole part, bytes from earlier runs included, so a resumed file is
    // verified as one.
    const auto digest = sha256(part);
    if (!digest) return ModelStoreFailure::fileFailed(digest.error().description());
    if (*digest != file.sha256) {
        // A complete file with the wrong digest cannot be resumed into the right one, so it is
        // removed and the next attempt starts from zero.
        removeQuietly(part);
        return ModelStoreFailure::checksumMismatch();
    }
    // The rename replaces an installed file atomically, since part and target share a folder.
    if (::rename(part.c_str(), target.c_str()) != 0) {
        return ModelStoreFailure::fileFailed(StoreError{"rename", errno}.description());
    }
    // Syncing the folder makes the new name durable; a failure here is reported although the file
    // already has its final name.
    if (auto error = AtomicFile::syncFolder(*folder)) {
        return ModelStoreFailure::fileFailed(error->description());
    }
    return std::nullopt;
}

// Reads until end of file with plain read(), retrying on EINTR; a context that cannot be made or
// initialised is reported as ENOMEM.
Expected<std::string, StoreError> ModelStore::sha256(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Unexpected(StoreError{"open", errno});
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return Unexpected(StoreError{"digest", ENOMEM});
    }
    std::vector<char> chunk(kDigestChunk);
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Unexpected(StoreError{"read", errno});
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n));
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), bytes, &length) != 1) {
        return Unexpected(StoreError{"digest", EIO});
    }
    std::string hex;
    // Each digest byte becomes two lower-case hexadecimal digits, the catalogue's format; snprintf
    // adds a terminator, which appending only 2 characters leaves out.
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex.append(pair, 2);
    }
    return hex;
}

}  // namespace quorel
