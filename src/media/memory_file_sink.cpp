/*
 * Keeps a file in a string with its own position, so a write first overwrites existing bytes and
 * then appends the rest, as with a descriptor.
 */
#include "media/memory_file_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorel {

int MemoryFileSink::write(const std::uint8_t* data, std::size_t size) {
    // After a seek past the end the gap becomes zeros: with 10 bytes and the position at 14, four
    // zero bytes come before the new data.
    if (position_ > bytes_.size()) bytes_.resize(position_, '\0');
    const std::size_t overlap = std::min(size, bytes_.size() - position_);
    std::memcpy(bytes_.data() + position_, data, overlap);
    bytes_.append(reinterpret_cast<const char*>(data) + overlap, size - overlap);
    position_ += size;
    return 0;
}

std::int64_t MemoryFileSink::seek(std::int64_t offset, int whence) {
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<std::int64_t>(position_);
    } else if (whence == SEEK_END) {
        base = static_cast<std::int64_t>(bytes_.size());
    } else if (whence != SEEK_SET) {
        return -EINVAL;
    }
    const std::int64_t target = base + offset;
    if (target < 0) return -EINVAL;
    position_ = static_cast<std::size_t>(target);
    return target;
}

}  // namespace quorel
