#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/log/app_logger.h"
#include "core/settings/app_settings.h"
#include "core/settings/setting_key.h"
#include "core/storage/store_error.h"
#include "core/util/timestamp.h"

namespace quorel {

// The per-user settings file, settings.json in the configuration folder, and the values read
// from it. The caller gives the file's path (see defaultPath), so the store works the same for
// the application and for command-line modes and needs no platform service.
//
// Reading happens once, in the constructor: a missing file gives the defaults; a file that is not
// a JSON object (not valid JSON, another JSON value, or unreadable) is never overwritten: it is
// renamed to "<name>.bad-<UTC time>" beside itself, the defaults apply and the log says so.
// Each member is read as SettingsCodec describes.
//
// Writing happens only when a value changes: apply() compares the new values key by key with
// the current ones and, when any differ, replaces the file atomically (AtomicFile::write) with
// the members it read, the changed ones updated. Members this version does not know are kept.
// Not thread-safe: one owner uses it.
class SettingsStore {
  public:
    using Clock = std::function<Timestamp()>;

    static constexpr std::string_view kFileName = "settings.json";
    static constexpr std::string_view kLogCategory = "settings";

    // configHome + "Quorel/settings.json".
    static std::filesystem::path defaultPath(const std::filesystem::path& configHome);

    // Reads `file`. `now` dates the name of a file moved aside.
    explicit SettingsStore(std::filesystem::path file, AppLogger& logger = AppLogger::shared(),
                           Clock now = nowTimestamp);

    const std::filesystem::path& path() const { return file_; }
    const AppSettings& values() const { return values_; }
    // Where the constructor moved a file it could not use, if it did.
    const std::optional<std::filesystem::path>& movedAsidePath() const { return movedAside_; }

    // The outcome of a change: the keys whose values changed (empty: nothing was written), and
    // the failed step when they could not be saved. The new values are taken either way.
    struct Update {
        std::vector<SettingKey> changed;
        std::optional<StoreError> error;
    };

    // Takes `next` as the current values and saves the keys that differ.
    Update apply(const AppSettings& next);
    // apply() of the current values as changed by `change`.
    Update update(const std::function<void(AppSettings&)>& change);

  private:
    void load();
    // Renames the unusable file aside; `reason` completes "settings.json ..." in the log.
    void moveAside(const std::string& reason);
    std::optional<StoreError> save();

    std::filesystem::path file_;
    AppLogger& logger_;
    Clock now_;
    // The file's top-level object, with the members this version does not know.
    nlohmann::json document_ = nlohmann::json::object();
    AppSettings values_ = AppSettings::defaults();
    std::optional<std::filesystem::path> movedAside_;
    // Set when an unusable file could not be moved aside: it is left alone and nothing is saved.
    std::optional<StoreError> blocked_;
};

}  // namespace quorel
