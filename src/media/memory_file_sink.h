#pragma once

#include <string>

#include "media/file_sink.h"

namespace quorel {

// A FileSink that keeps the file in memory: for a muxer whose output is written to disk whole
// once it is complete. Writes past the end grow the file; a seek past the end leaves a hole that
// the next write fills with zeros, as on a file. finish() does nothing and never fails.
class MemoryFileSink final : public FileSink {
  public:
    int write(const std::uint8_t* data, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, int whence) override;
    int syncData() override { return 0; }
    std::optional<StoreError> finish() override { return std::nullopt; }

    const std::string& bytes() const { return bytes_; }
    std::string takeBytes() { return std::move(bytes_); }

  private:
    std::string bytes_;
    std::size_t position_ = 0;
};

}  // namespace quorel
