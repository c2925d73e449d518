#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/storage/store_error.h"
#include "core/util/expected.h"

namespace quorel {

// Where the muxer's bytes of one output file go. The writers reach the disk only through this
// interface (through a custom AVIOContext), so tests can put faults such as a full disk between
// the muxer and the file.
//
// Errors are POSIX errno values. A sink is used by one thread at a time.
class FileSink {
  public:
    // Creates (or truncates) the file at the path and returns its sink, or an errno value.
    using Opener =
        std::function<Expected<std::unique_ptr<FileSink>, int>(const std::filesystem::path&)>;

    virtual ~FileSink() = default;

    // Writes all `size` bytes at the current position: 0, or an errno value (ENOSPC, EIO, ...).
    virtual int write(const std::uint8_t* data, std::size_t size) = 0;
    // Moves the position like lseek (SEEK_SET, SEEK_CUR, SEEK_END): the new position, or
    // -errno.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Flushes the bytes written so far to stable storage without closing (fdatasync): 0, or an
    // errno value. For a file that must survive a power cut while it is still growing.
    virtual int syncData() = 0;
    // Flushes the written bytes to stable storage (fsync on the descriptor that wrote them, so a
    // failed write-back is reported here rather than lost) and closes the file. Called once,
    // when the file is complete. The failed step is "fsync" or "close".
    virtual std::optional<StoreError> finish() = 0;
};

}  // namespace quorel
