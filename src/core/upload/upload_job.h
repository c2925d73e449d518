#pragma once

#include <string>

#include "core/recording/segment.h"
#include "core/recording/track.h"

namespace quorel {

// The unit to send next: the recording's metadata body, or one segment file.
struct UploadJob {
    enum class Kind { metadata, segment };

    Kind kind = Kind::metadata;
    std::string hash;  // metadata: hash of the body that will be sent
    Track::Kind trackKind = Track::Kind::microphone;  // segment: its track's kind
    Segment segment;                                  // segment: the manifest's record of the file

    static UploadJob metadataJob(std::string hash) {
        UploadJob job;
        job.kind = Kind::metadata;
        job.hash = std::move(hash);
        return job;
    }
    static UploadJob segmentJob(Track::Kind trackKind, Segment segment) {
        UploadJob job;
        job.kind = Kind::segment;
        job.trackKind = trackKind;
        job.segment = std::move(segment);
        return job;
    }

    bool isMetadata() const { return kind == Kind::metadata; }
    bool operator==(const UploadJob&) const = default;
};

}  // namespace quorel
