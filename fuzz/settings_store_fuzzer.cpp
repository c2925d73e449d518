// Feeds arbitrary bytes to SettingsStore as the content of settings.json. A file it cannot use
// must be moved aside untouched, leaving the defaults; a file it reads must take a change and
// read back as the changed values, keeping every member this version does not know. The files
// live in a private temporary folder, in memory where the system offers one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log/app_logger.h"
#include "core/settings/setting_key.h"
#include "core/settings/settings_store.h"

#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path& workFolder() {
    static const TemporaryFolder folder("quorel-settings-fuzz");
    return folder.path;
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isSettingKey(const std::string& name) {
    for (const auto key : quorel::allSettingKeys) {
        if (quorel::toString(key) == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quorel::AppLogger silent(std::nullopt, quorel::AppLogger::kDefaultMaxBytes);
    const auto clock = [] { return quorel::Timestamp(std::chrono::seconds(1'800'000'000)); };
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const fs::path folder = workFolder();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    const fs::path file = folder / "settings.json";
    writeFile(file, text);

    quorel::SettingsStore store(file, silent, clock);
    if (store.movedAsidePath()) {
        // Moved aside as it was, and the defaults apply.
        if (fs::exists(file)) std::abort();
        if (readFile(*store.movedAsidePath()) != text) std::abort();
        if (!(store.values() == quorel::AppSettings::defaults())) std::abort();
        return 0;
    }

    // One change is written, and the file then reads as the changed values.
    quorel::AppSettings next = store.values();
    next.listeningEnabled = !next.listeningEnabled;
    const auto update = store.apply(next);
    if (update.error || update.changed.size() != 1 ||
        update.changed.front() != quorel::SettingKey::listeningEnabled) {
        std::abort();
    }
    const quorel::SettingsStore reread(file, silent, clock);
    if (reread.movedAsidePath() || !(reread.values() == next)) std::abort();

    // Members this version does not know are kept as they were.
    const auto before = nlohmann::json::parse(text);
    const auto after = nlohmann::json::parse(readFile(file));
    for (const auto& [name, value] : before.items()) {
        if (isSettingKey(name)) continue;
        const auto kept = after.find(name);
        if (kept == after.end() || *kept != value) std::abort();
    }

    // The values read, written whole into a fresh file, read back the same.
    const fs::path fresh = folder / "fresh.json";
    quorel::SettingsStore writer(fresh, silent, clock);
    if (writer.apply(store.values()).error) std::abort();
    if (!(quorel::SettingsStore(fresh, silent, clock).values() == store.values())) std::abort();
    return 0;
}
