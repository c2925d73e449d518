#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/upload/upload_state.h"
#include "core/util/timestamp.h"

namespace quorel {

// A recording's uploads.json as read through one open descriptor, kept open so that retention
// can tell afterwards whether the file it relied on is still the one in the folder.
//
// The upload worker replaces uploads.json by renaming a new file over it and, with deferred
// durability, flushes it only later. Making "the receipt" durable flushes whatever file the name
// points to at that moment; if the worker replaced it in between, what became durable is not
// what was read. isCurrent() after the flush closes that gap: the file read is held open, so its
// inode number cannot be reused, and a name that still points to it has pointed to it all along.
class ReceiptFile {
  public:
    // Reads folder/uploads.json. A file that is missing, unreadable or undecodable gives no
    // states, as UploadStore::loadAll does.
    static ReceiptFile read(const std::filesystem::path& folder);

    ReceiptFile(ReceiptFile&& other) noexcept;
    ReceiptFile& operator=(ReceiptFile&& other) noexcept;
    ReceiptFile(const ReceiptFile&) = delete;
    ReceiptFile& operator=(const ReceiptFile&) = delete;
    ~ReceiptFile();

    // The state for `server`, or a fresh one when the file holds none. Its server is `server`.
    UploadState state(const std::string& server) const;
    // The modification time of the file that was read; absent when none was.
    std::optional<Timestamp> modifiedAt() const { return modifiedAt_; }
    // True when a file was read and folder/uploads.json is still that file.
    bool isCurrent() const;

  private:
    ReceiptFile() = default;

    std::filesystem::path path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::optional<Timestamp> modifiedAt_;
    UploadStatesByServer states_;
};

}  // namespace quorel
