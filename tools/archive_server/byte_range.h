#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// The part of a stored file that a request's "Range" header asks for. One range of bytes is
// served as asked (browsers ask for one when they seek in audio); anything else that is not
// plainly unsatisfiable is answered with the whole file, as HTTP allows.
struct ByteRange {
    enum class Kind {
        whole,          // no range, a malformed one, or several: send everything (200)
        part,           // send bytes first..last (206)
        unsatisfiable,  // the range starts at or after the end (416)
    };

    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive; for `part` only

    // `header` is the Range header's value, `size` the file's length in bytes.
    static ByteRange select(std::string_view header, std::uint64_t size);

    // "bytes FIRST-LAST/SIZE" for `part`, "bytes */SIZE" for `unsatisfiable`.
    std::string contentRange(std::uint64_t size) const;
};

}  // namespace quorel::archive_server
