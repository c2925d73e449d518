#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/upload/archive_uploader.h"
#include "core/upload/upload_summary.h"

namespace quorel {

// The upload worker of the controller's design-time copy: once started, it reports fixed
// recordings' progress and the one being sent through the callbacks a real worker reports
// through, and then does nothing; it reads no folder and reaches no server.
struct PreviewUpload {
    std::string id;
    std::string title;
    UploadSummary summary;
};
ArchiveUploader::WorkerFactory previewUploadWorkers(std::vector<PreviewUpload> uploads,
                                                    std::optional<std::string> sending);

}  // namespace quorel
