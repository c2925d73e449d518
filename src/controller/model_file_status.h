#pragma once

#include <optional>
#include <string>

namespace quorel {

// The settings' "Model file" row for the chosen speech model: a download's progress, a model
// already on disk, or a missing one with the last download problem.
struct ModelFileStatus {
    enum class Kind { downloading, downloaded, missing };

    Kind kind = Kind::missing;
    // While downloading: 0 to 1, and its whole percentage, truncated, as "42 %".
    double fraction = 0;
    std::string percentText;
    // While missing: why the last download failed, when it did.
    std::optional<std::string> problem;

    // A running download wins over everything else, then an installed model.
    static ModelFileStatus from(std::optional<double> download, bool installed,
                                const std::optional<std::string>& problem);

    bool operator==(const ModelFileStatus&) const = default;
};

}  // namespace quorel
