#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/upload/upload_alert.h"
#include "core/upload/upload_summary.h"

namespace quorel {

// What the upload worker reports, each callback optional. They run on the worker's thread.
struct UploadCallbacks {
    std::function<void(const std::string& id, const std::string& title, const UploadSummary&)>
        onSummary;
    // The global problem text; absent clears it.
    std::function<void(const std::optional<std::string>& problem)> onProblem;
    // The recording being sent now; absent when the request is over.
    std::function<void(const std::optional<std::string>& id)> onSending;
    std::function<void(const UploadAlert&)> onAlert;
    std::function<void(const std::string& id, const std::string& title)> onCompleted;
};

}  // namespace quorel
