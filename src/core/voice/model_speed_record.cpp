/*
 * Keeps the per-model speed figures in a small JSON file. Reading keeps whatever valid parts it
 * finds, and writing creates the folder first, then writes the whole file through AtomicFile.
 */
#include "core/voice/model_speed_record.h"

#include <nlohmann/json.hpp>

#include "core/storage/atomic_file.h"
#include "core/storage/private_files.h"
#include "core/util/file_bytes.h"

namespace quorel {

std::optional<std::filesystem::path> ModelSpeedRecord::defaultPath(
    const std::optional<std::filesystem::path>& dataHome) {
    if (!dataHome) return std::nullopt;
    return *dataHome / "Quorel" / "Voice" / "model-speed.json";
}

ModelSpeedRecord ModelSpeedRecord::read(const std::filesystem::path& path) {
    ModelSpeedRecord record;
    const auto bytes = FileBytes::read(path);
    if (!bytes) return record;
    // Parsing without exceptions turns invalid JSON into a discarded value, which is not an
    // object, so an empty record is returned.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object()) return record;
    // A missing or non-string machine stays empty, and the figures are still read.
    if (const auto machine = json.find("machine"); machine != json.end() && machine->is_string()) {
        record.machine = machine->get<std::string>();
    }
    const auto figures = json.find("milliseconds");
    if (figures == json.end() || !figures->is_object()) return record;
    for (const auto& [name, value] : figures->items()) {
        const auto model = voiceModelFromString(name);
        // Example: "turbo": 0, -5, 12.5 or "fast" are skipped, as is any name voiceModelFromString
        // does not know.
        if (!model || !value.is_number_integer() || value.get<std::int64_t>() <= 0) continue;
        record.milliseconds[*model] = value.get<std::int64_t>();
    }
    return record;
}

std::string ModelSpeedRecord::encode() const {
    nlohmann::json figures = nlohmann::json::object();
    for (const auto& [model, value] : milliseconds) figures[std::string(toString(model))] = value;
    // Indented by two spaces, with a closing newline.
    return nlohmann::json{{"machine", machine}, {"milliseconds", figures}}.dump(2) + "\n";
}

std::optional<StoreError> ModelSpeedRecord::write(const std::filesystem::path& path) const {
    // A folder failure is reported as "create folder" with its error code, and no file is written.
    if (const std::error_code error = PrivateFiles::createFolders(path.parent_path()))
        return StoreError{"create folder", error.value()};
    return AtomicFile::write(encode(), path, AtomicFile::Durability::deferred);
}

}  // namespace quorel
