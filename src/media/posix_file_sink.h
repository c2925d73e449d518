#pragma once

#include "media/file_sink.h"

namespace quorel {

// A FileSink on a POSIX file descriptor (open with O_CREAT | O_TRUNC, mode 0600 whatever the
// umask). Dropping the sink without finish() closes the descriptor without flushing.
class PosixFileSink final : public FileSink {
  public:
    static Expected<std::unique_ptr<FileSink>, int> open(const std::filesystem::path& path);
    // open() as a FileSink::Opener.
    static FileSink::Opener opener();

    ~PosixFileSink() override;
    PosixFileSink(const PosixFileSink&) = delete;
    PosixFileSink& operator=(const PosixFileSink&) = delete;

    int write(const std::uint8_t* data, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, int whence) override;
    int syncData() override;
    std::optional<StoreError> finish() override;

  private:
    explicit PosixFileSink(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorel
