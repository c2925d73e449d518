/*
 * Loads the settings file once, at construction, and writes it back only when applied values
 * differ. load() reads the bytes and parses them without exceptions. A JSON object is decoded into
 * values_ and also kept whole in document_. Anything else goes to moveAside(), which renames the
 * file with a UTC-stamped suffix; if that rename fails, blocked_ stops every later save. apply()
 * and update() find the changed keys, encode only those into document_, and save() writes the
 * whole document through AtomicFile after creating the folder.
 */
#include "core/settings/settings_store.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "core/settings/settings_codec.h"
#include "core/storage/atomic_file.h"
#include "core/storage/private_files.h"
#include "core/util/file_bytes.h"

namespace quorel {

namespace {

// "20260131T120000Z": a UTC time that sorts by name and needs no quoting in a file name.
std::string compactUtc(Timestamp time) {
    // Flooring to whole seconds first makes the name use the second the time falls in, whatever
    // rounding to_time_t would otherwise apply to a fraction.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    // strftime returns the length without the terminator; the 16-character result fits easily in
    // 32 bytes.
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return std::string(text, length);
}

}  // namespace

// For example, configHome "cfg" gives "cfg/Quorel/settings.json".
std::filesystem::path SettingsStore::defaultPath(const std::filesystem::path& configHome) {
    return configHome / "Quorel" / kFileName;
}

SettingsStore::SettingsStore(std::filesystem::path file, AppLogger& logger, Clock now)
    : file_(std::move(file)), logger_(logger), now_(std::move(now)) {
    // Loading inside the constructor means values() already reflects the file, or the defaults,
    // when construction returns.
    load();
}

void SettingsStore::load() {
    auto bytes = FileBytes::read(file_);
    if (!bytes) {
        // No file (or no folder) yet: the defaults.
        if (bytes.error().code == ENOENT || bytes.error().code == ENOTDIR) return;
        moveAside("could not be read (" + bytes.error().description() + ")");
        return;
    }
    // With allow_exceptions false, malformed text yields a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        moveAside("is not valid JSON");
        return;
    }
    if (!parsed.is_object()) {
        moveAside("does not hold a JSON object");
        return;
    }
    // decode reads `parsed`, so it must run before `parsed` is moved into document_.
    values_ = SettingsCodec::decode(parsed);
    document_ = std::move(parsed);
}

void SettingsStore::moveAside(const std::string& reason) {
    const std::string base = file_.string() + ".bad-" + compactUtc(now_());
    std::filesystem::path target = base;
    // Two bad files within one second keep both: the later one gets a counter.
    const auto taken = [](const std::filesystem::path& path) {
        std::error_code unknown;  // an unusable name is not taken; the rename reports it
        // symlink_status counts even a dangling link as taken, so the rename never lands on it.
        return std::filesystem::exists(std::filesystem::symlink_status(path, unknown));
    };
    // A name already in use gets "-2", then "-3", and so on, until one is free.
    for (int n = 2; taken(target); ++n) {
        target = base + "-" + std::to_string(n);
    }
    const std::string name = file_.filename().string();
    std::error_code failure;
    std::filesystem::rename(file_, target, failure);
    if (failure) {
        // While blocked_ is set, apply() never calls save(), so the unusable file is not
        // overwritten.
        blocked_ = StoreError{"rename", failure.value()};
        logger_.error(kLogCategory, name + " " + reason + "; moving it aside failed (" +
                                        blocked_->description() +
                                        "); using the defaults and leaving the file unchanged");
        return;
    }
    movedAside_ = target;
    logger_.warn(kLogCategory, name + " " + reason + "; moved it to " + target.filename().string() +
                                   " and using the defaults");
}

SettingsStore::Update SettingsStore::apply(const AppSettings& next) {
    Update update;
    update.changed = AppSettings::differences(values_, next);
    // No differing key means no write, and update.error stays empty.
    if (update.changed.empty()) return update;
    values_ = next;
    // Only changed keys are encoded, so unchanged and unknown members keep their JSON exactly as
    // read.
    for (auto key : update.changed) SettingsCodec::encode(key, values_, document_);
    // values_ has already taken `next`, so the new values hold even when this reports an error.
    update.error = blocked_ ? blocked_ : save();
    return update;
}

SettingsStore::Update SettingsStore::update(const std::function<void(AppSettings&)>& change) {
    // `change` edits a copy; apply() then compares it against the untouched current values.
    AppSettings next = values_;
    change(next);
    return apply(next);
}

std::optional<StoreError> SettingsStore::save() {
    // The folder may not exist yet, for example when load() found no folder.
    const std::error_code failure = PrivateFiles::createFolders(file_.parent_path());
    std::optional<StoreError> error;
    if (failure) {
        error = StoreError{"create folder", failure.value()};
    } else {
        // Texts that are not valid UTF-8 (a device name, say) are written with replacement
        // characters rather than failing the whole file.
        const std::string text =
            document_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        error = AtomicFile::write(text, file_);
    }
    // Every failure is logged here and also returned to the caller through Update.error.
    if (error) {
        logger_.error(kLogCategory,
                      "Could not save " + file_.filename().string() + ": " + error->description());
    }
    return error;
}

}  // namespace quorel
