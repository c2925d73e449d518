#pragma once

#include <string>
#include <variant>

#include "core/storage/store_error.h"
#include "media/writer_error.h"

namespace quorel {

// Why a writer call failed: an FFmpeg or POSIX step of encoding and writing (WriterError), or a
// file-system step of publishing a finished file (StoreError: "fsync", "close",
// "rename segment", "open folder", "fsync folder").
class WriterFailure {
  public:
    WriterFailure(WriterError error) : error_(std::move(error)) {}
    WriterFailure(StoreError error) : error_(std::move(error)) {}

    // The failed step's name: WriterError::operation or StoreError::step.
    const std::string& operation() const;
    // The failed step's own text (WriterError::description or StoreError::description).
    std::string description() const;

    const WriterError* writerError() const { return std::get_if<WriterError>(&error_); }
    const StoreError* storeError() const { return std::get_if<StoreError>(&error_); }

    bool operator==(const WriterFailure&) const = default;

  private:
    std::variant<WriterError, StoreError> error_;
};

}  // namespace quorel
