/*
 * Writes, reads and creates files and folders with POSIX calls so that each finished change is
 * flushed to disk, and turns every failure into a StorageError carrying the action, the path and
 * errno. write() goes through an exclusive temporary file and a rename. Both write() and
 * createFolder() end with syncFolder(), so the new directory entry is durable too. A private
 * Descriptor closes each file on every exit, exceptions included.
 */
#include "archive_server/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "archive_server/storage_error.h"

namespace quorel::archive_server {
namespace {

// Closes the descriptor on every path out of a function.
class Descriptor {
  public:
    // Takes ownership of fd, which may be negative after a failed open; the destructor then does
    // nothing.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports the result (close can report a delayed write error).
    int close() {
        const int result = ::close(fd_);
        // Marked closed so the destructor cannot close the same number again, possibly after it
        // has been reused.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

std::string temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned long long> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    // pid, a process-wide counter and a per-thread random number keep names apart across
    // processes, threads and calls; O_EXCL in write() turns any clash into a failure rather than a
    // shared file.
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%llu.%016llx.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long long>(random()));
    // Appended piece by piece: g++ 12 at -O2 mistakes `"." + string + suffix` for an overlapping
    // copy (-Wrestrict).
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return name;
}

}  // namespace

void DurableFile::write(const std::filesystem::path& target, std::string_view bytes) {
    // Same folder as the target, so the later rename stays within one file system.
    const std::filesystem::path temporary = target.parent_path() / temporaryName(target);
    // Stored recordings are their owners' alone: 0600 whatever the umask, before any byte.
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) throw StorageError("create", temporary.string(), errno);

    auto fail = [&](const char* action) {
        // errno is saved first because unlink() may change it.
        const int code = errno;
        ::unlink(temporary.c_str());
        throw StorageError(action, temporary.string(), code);
    };
    if (::fchmod(file.get(), 0600) != 0) fail("chmod");
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked for; the loop resumes at the offset and retries on
        // EINTR.
        const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        written += static_cast<std::size_t>(count);
    }
    // Flushed before the rename, so the target's name never points at data not yet on disk.
    if (::fsync(file.get()) != 0) fail("fsync");
    if (file.close() != 0) fail("close");
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("rename");
    // If this throws, the rename has already happened: the target holds the new content, though
    // its entry may not yet be durable.
    syncFolder(target.parent_path());
}

bool DurableFile::createFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) throw StorageError("mkdir", folder.string(), errno);
        // EEXIST alone does not prove a folder: a file of that name is refused as ENOTDIR, and an
        // existing folder keeps its permissions.
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) throw StorageError("stat", folder.string(), errno);
        if (!S_ISDIR(info.st_mode)) throw StorageError("mkdir", folder.string(), ENOTDIR);
        return false;
    }
    // The umask may have taken the owner's own bits away.
    if (::chmod(folder.c_str(), 0700) != 0) throw StorageError("chmod", folder.string(), errno);
    // Flushes the parent so the new folder's entry survives a crash.
    syncFolder(folder.parent_path());
    return true;
}

std::optional<std::string> DurableFile::read(const std::filesystem::path& file) {
    Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        // A missing file is an answer rather than an error; any other open failure throws.
        if (errno == ENOENT) return std::nullopt;
        throw StorageError("open", file.string(), errno);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw StorageError("read", file.string(), errno);
        }
        // A read of 0 marks the end of the file; data arrives at most 64 KiB at a time.
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

void DurableFile::syncFolder(const std::filesystem::path& folder) {
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) throw StorageError("open folder", folder.string(), errno);
    if (::fsync(directory.get()) != 0) throw StorageError("fsync folder", folder.string(), errno);
}

}  // namespace quorel::archive_server
