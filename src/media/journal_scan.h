#pragma once

#include <cstddef>
#include <string_view>

namespace quorel {

// Where a segment journal (fragmented MP4, see SegmentJournal) that a crash may have cut short
// stops being whole. Reads the top-level boxes only: "ftyp", then "moov", then fragments, each a
// "moof" followed by its "mdat"; other complete boxes in between are passed over. No decoding.
struct JournalScan {
    // Bytes up to the end of the last complete fragment.
    std::size_t completeLength = 0;
    // Complete fragments before that point.
    int fragments = 0;

    // Scans `bytes`. A box whose size runs past the end, a size below its header, a size of 0
    // ("to the end of the file": never written by the journal), a fragment box before the header,
    // or an "mdat" without a "moof" before it ends the scan there. Without a complete fragment
    // the result is {0, 0}.
    static JournalScan of(std::string_view bytes);
};

}  // namespace quorel
