#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/settings/voice_model.h"
#include "core/storage/store_error.h"
#include "core/util/expected.h"

namespace quorel {

// The speech models' measured milliseconds per command on this machine, kept so that each model
// is measured once: a JSON file {"machine": "...", "milliseconds": {"turbo": 5686, ...}}.
struct ModelSpeedRecord {
    // ModelSpeedMeter::machine() when the figures were measured.
    std::string machine;
    std::map<VoiceModel, std::int64_t> milliseconds;

    // "<data home>/Quorel/Voice/model-speed.json"; absent without a data home.
    static std::optional<std::filesystem::path> defaultPath(
        const std::optional<std::filesystem::path>& dataHome);

    // The record in the file; an empty one when it is missing or unreadable (the figures are then
    // measured again). Unknown models and figures that are not positive are left out.
    static ModelSpeedRecord read(const std::filesystem::path& path);
    std::string encode() const;
    // Writes the file, creating its folder; absent on success, else the failed step.
    std::optional<StoreError> write(const std::filesystem::path& path) const;

    bool operator==(const ModelSpeedRecord&) const = default;
};

}  // namespace quorel
