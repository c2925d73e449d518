/*
 * Turns a download's progress, whether the model is installed, and the last problem into one
 * status; a running download wins. For example, 0.429 gives downloading, 0.429 and "42 %", while
 * 1.5 gives "100 %".
 */
#include "controller/model_file_status.h"

#include <algorithm>
#include <cmath>

namespace quorel {

ModelFileStatus ModelFileStatus::from(std::optional<double> download, bool installed,
                                      const std::optional<std::string>& problem) {
    ModelFileStatus status;
    if (download) {
        status.kind = Kind::downloading;
        status.fraction = std::clamp(*download, 0.0, 1.0);
        status.percentText =
            std::to_string(static_cast<int>(std::trunc(status.fraction * 100))) + " %";
    } else if (installed) {
        status.kind = Kind::downloaded;
    } else {
        // The problem is kept only for a missing model.
        status.problem = problem;
    }
    return status;
}

}  // namespace quorel
