/*
 * Walks the top-level boxes from the start, requiring the order ftyp, moov, then moof and mdat
 * pairs, and records where each completed pair ends. The first box that breaks the order or does
 * not fit in the buffer stops the walk, so the result never counts a cut-short fragment.
 */
#include "media/journal_scan.h"

#include <cstdint>

namespace quorel {
namespace {

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        // Reads `count` bytes as a big-endian number; the caller has checked that they lie inside
        // `bytes`.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

}  // namespace

JournalScan JournalScan::of(std::string_view bytes) {
    JournalScan result;
    bool sawHeader = false;  // "ftyp" and "moov"
    bool sawType = false;
    bool inFragment = false;  // a "moof" waits for its "mdat"
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        std::uint64_t size = bigEndian(bytes, at, 4);
        const std::string_view type = bytes.substr(at + 4, 4);
        std::uint64_t header = 8;
        // A size of 1 means the real size is a 64-bit number after the type, making the header 16
        // bytes.
        if (size == 1) {
            if (bytes.size() - at < 16) break;
            size = bigEndian(bytes, at + 8, 8);
            header = 16;
        }
        // A size of 0 stops here too, being below the 8-byte header.
        if (size < header || size > bytes.size() - at) break;
        if (type == "ftyp") {
            if (sawType) break;
            sawType = true;
        } else if (type == "moov") {
            if (!sawType || sawHeader) break;
            sawHeader = true;
        } else if (type == "moof") {
            if (!sawHeader || inFragment) break;
            inFragment = true;
        } else if (type == "mdat") {
            if (!inFragment) break;
            inFragment = false;
            result.completeLength = at + size;
            result.fragments += 1;
        } else if (inFragment) {
            break;  // nothing comes between a fragment's two boxes
        }
        at += size;
    }
    return result;
}

}  // namespace quorel
