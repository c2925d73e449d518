/*
 * Sends a stored segment's audio for a recording page, either whole or as the one byte range asked
 * for. The segment's file is opened first and held in a FileBody. That FileBody then becomes the
 * answer's body, hands its descriptor to a narrower FileBody for a range, or closes the file when
 * the range can't be met.
 */
#include "archive_server/segment_download.h"

#include "archive_server/byte_range.h"
#include "archive_server/html_answer.h"
#include "archive_server/track_kind.h"

namespace quorel::archive_server {

void answerSegmentAudio(const ArchiveStore& store, const RequestRoute& route,
                        const ServerRequest& req, ServerAnswer& res) {
    const auto kind = parseTrackKind(route.kind);
    const auto sequence = RequestRoute::decimal(route.sequence);
    std::optional<ArchiveStore::StoredAudio> audio;
    // A kind or sequence that doesn't parse leaves `audio` empty and gets the same 404 as a
    // missing segment.
    if (kind && sequence) audio = store.openSegmentAudio(*route.recordingId, *kind, *sequence);
    if (!audio) return messagePage(res, 404, "Not found", "There is no such segment.");
    FileBody file(audio->fd, 0, audio->size);

    const std::uint64_t size = audio->size;
    const auto rangeHeader = req.header("Range");
    // Without a Range header the whole file is sent.
    const ByteRange range = rangeHeader ? ByteRange::select(*rangeHeader, size) : ByteRange{};
    res.setHeader("Accept-Ranges", "bytes");
    res.setHeader("X-Content-Type-Options", "nosniff");
    // A stored segment never changes, but it is only for this browser.
    res.setHeader("Cache-Control", "private, max-age=3600");
    res.contentType = "audio/mp4";
    switch (range.kind) {
        case ByteRange::Kind::whole:
            res.status = 200;
            res.file = std::move(file);
            return;
        case ByteRange::Kind::part:
            res.status = 206;
            res.setHeader("Content-Range", range.contentRange(size));
            // first and last are inclusive: for bytes 100 to 199 of a 1000-byte segment, the body
            // starts at offset 100 and is 100 bytes long.
            res.file = FileBody(file.release(), range.first, range.last - range.first + 1);
            return;
        case ByteRange::Kind::unsatisfiable:
            res.setHeader("Content-Range", range.contentRange(size));
            // `file` still owns the descriptor here and closes it when the function returns.
            return messagePage(res, 416, "Range not satisfiable",
                               "The segment has " + std::to_string(size) + " bytes.");
    }
}

}  // namespace quorel::archive_server
