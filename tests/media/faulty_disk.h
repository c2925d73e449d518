#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

#include "media/file_sink.h"
#include "media/posix_file_sink.h"

namespace quorel::testing {

// Real files (through PosixFileSink) on a disk that can fill up: the files opened through
// opener() share `freeBytes`; the write that does not fit stores what fits and fails with
// ENOSPC, like write(2) on a full file system. `finishError` makes the flush fail.
class FaultyDisk {
  public:
    std::int64_t freeBytes = std::numeric_limits<std::int64_t>::max();
    int finishError = 0;                        // errno for finish()'s "fsync", 0 = none
    int syncError = 0;                          // errno for syncData(), 0 = none
    std::vector<std::filesystem::path> opened;  // every path opened, in order
    // For each path, its length at every syncData() that succeeded, in order.
    std::map<std::filesystem::path, std::vector<std::int64_t>> synced;

    FileSink::Opener opener() {
        return
            [this](const std::filesystem::path& path) -> Expected<std::unique_ptr<FileSink>, int> {
                opened.push_back(path);
                auto inner = PosixFileSink::open(path);
                if (!inner) return inner.error();
                return std::unique_ptr<FileSink>(new Sink(*this, path, std::move(inner).value()));
            };
    }

  private:
    class Sink final : public FileSink {
      public:
        Sink(FaultyDisk& disk, std::filesystem::path path, std::unique_ptr<FileSink> inner)
            : disk_(disk), path_(std::move(path)), inner_(std::move(inner)) {}
        int write(const std::uint8_t* data, std::size_t size) override {
            const auto fits = static_cast<std::size_t>(
                std::min<std::int64_t>(disk_.freeBytes, static_cast<std::int64_t>(size)));
            if (fits > 0) {
                if (const int error = inner_->write(data, fits)) return error;
                disk_.freeBytes -= static_cast<std::int64_t>(fits);
            }
            return fits < size ? ENOSPC : 0;
        }
        std::int64_t seek(std::int64_t offset, int whence) override {
            return inner_->seek(offset, whence);
        }
        int syncData() override {
            if (disk_.syncError != 0) return disk_.syncError;
            if (const int error = inner_->syncData()) return error;
            disk_.synced[path_].push_back(inner_->seek(0, SEEK_CUR));
            return 0;
        }
        std::optional<StoreError> finish() override {
            auto failure = inner_->finish();
            if (!failure && disk_.finishError != 0) return StoreError{"fsync", disk_.finishError};
            return failure;
        }

      private:
        FaultyDisk& disk_;
        std::filesystem::path path_;
        std::unique_ptr<FileSink> inner_;
    };
};

}  // namespace quorel::testing
