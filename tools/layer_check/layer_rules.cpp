/*
 * Enforces the layer table. parseLayerTable turns markdown rows into LayerRules, mapping each
 * layer folder to a short name and the names it may use, and flags names that are not a layer, a
 * known library, the OS or the standard library. scanIncludes walks every .h and .cpp under src/
 * and tools/ and puts each file in its deepest layer folder. It resolves each include to a layer
 * or library and records both the violations and what each layer actually uses. checkIncludes
 * returns those violations; checkLinks reruns the scan for the usage record and compares it with
 * each src/ layer's quorel_layer() call.
 */
#include "layer_check/layer_rules.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorel::layers {

namespace {

// Strips spaces and tabs at both ends only; an all-blank text gives "".
std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Backticks are removed anywhere in the text, not only at its ends.
std::string withoutBackticks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    return trim(text);
}

// Reading starts after the leading bar, each later bar closes a trimmed cell, and text after the
// last bar is dropped. So "| `src/core/` | core |" gives the two cells "`src/core/`" and "core".
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|') {
            out.push_back(trim(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return out;
}

// Outside libraries whose headers the check recognises, by the first part of the include path.
const std::vector<std::pair<std::string, std::string>>& libraryPrefixes() {
    // Matched with starts_with, so an entry such as "ggml" also catches "ggml-cpu.h". Several
    // prefixes share one display name, and the display names are what the table's lists must use.
    static const std::vector<std::pair<std::string, std::string>> prefixes = {
        {"pipewire/", "libpipewire"},
        {"spa/", "libpipewire"},
        {"pulse/", "libpulse"},
        {"libavcodec/", "FFmpeg"},
        {"libavformat/", "FFmpeg"},
        {"libavutil/", "FFmpeg"},
        {"libswresample/", "FFmpeg"},
        {"curl/", "libcurl"},
        {"systemd/", "libsystemd"},
        {"libsecret/", "libsecret"},
        {"X11/", "libX11"},
        {"QtCore/", "QtCore"},
        {"QtGui/", "QtGui"},
        {"QtWidgets/", "QtWidgets"},
        {"QtDBus/", "QtDBus"},
        {"QtSvg/", "QtSvg"},
        {"pocketsphinx.h", "pocketsphinx"},
        {"sphinxbase/", "pocketsphinx"},
        {"whisper.h", "whisper.cpp"},
        {"webrtc/", "webrtc-audio-processing"},
        {"ggml", "whisper.cpp"},
        {"openssl/", "OpenSSL"},
        {"unicode/", "ICU"},
        {"nlohmann/", "nlohmann-json"},
        {"httplib.h", "cpp-httplib"},
        {"microhttpd.h", "libmicrohttpd"},
        {"gtest/", "GoogleTest"},
        {"benchmark/", "Google Benchmark"}};
    return prefixes;
}

// Only .h and .cpp count; other files are skipped by the scan.
bool isSource(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    return extension == ".h" || extension == ".cpp";
}

// The layer folder holding `relative` (the longest matching folder), or "".
std::string layerOf(const std::string& relative, const LayerRules& rules) {
    // Matching on folder + "/" keeps "src/core" from claiming "src/core_ui/a.h". With both "tools"
    // and "tools/archive_server" in the table, "tools/archive_server/x.cpp" goes to the longer
    // one.
    std::string best;
    for (const auto& [folder, allowed] : rules.mayUse) {
        if (relative.starts_with(folder + "/") && folder.size() > best.size()) best = folder;
    }
    return best;
}

// "`src/core/`" → "src/core"; "" for any other cell.
std::string folderCell(const std::string& cell) {
    // Worked through: "`src/core/`" has 11 characters, so substr(1, 8) yields "src/core", without
    // the backticks and the final slash.
    if (cell.size() < 4 || cell.front() != '`' || !cell.ends_with("/`")) return {};
    const std::string folder = cell.substr(1, cell.size() - 3);
    if (!folder.starts_with("src/") && !folder.starts_with("tools/")) return {};
    // Digits or capital letters in the folder make the row no layer row.
    const bool plain = std::all_of(folder.begin(), folder.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || c == '_' || c == '/';
    });
    return plain ? folder : std::string{};
}

struct Include {
    bool angled = false;
    std::string target;
};

// The include directive on `line` ("#include <x>", "  #  include \"y\""), if it is one.
std::optional<Include> includeOn(const std::string& line) {
    // Spaces and tabs may come before and after the '#' and before the delimiter. An empty target
    // ("<>") or a missing closing delimiter means no include.
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '<' && line[at] != '"')) return std::nullopt;
    const char close = line[at] == '<' ? '>' : '"';
    const std::size_t end = line.find(close, at + 1);
    if (end == std::string::npos || end == at + 1) return std::nullopt;
    return Include{line[at] == '<', line.substr(at + 1, end - at - 1)};
}

// The arguments of the `quorel_layer(` call in a CMakeLists.txt text, or nullopt.
std::optional<std::string> layerCallArguments(const std::string& text) {
    // Only the first quorel_layer( in the text counts, and the arguments end at the first ')'
    // after it.
    const std::size_t start = text.find("quorel_layer(");
    if (start == std::string::npos) return std::nullopt;
    const std::size_t open = start + std::string("quorel_layer(").size();
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos) return std::nullopt;
    return text.substr(open, close - open);
}

// The CMake target that stands for an outside library in link lines.
const std::map<std::string, std::string>& libraryTargets() {
    // Keys are display names from libraryPrefixes(). GoogleTest, Google Benchmark, libmicrohttpd
    // and cpp-httplib have no target here, so checkLinks never expects them on a link line.
    static const std::map<std::string, std::string> targets = {
        {"libpipewire", "PkgConfig::PIPEWIRE"},
        {"libpulse", "PkgConfig::PULSE"},
        {"FFmpeg", "PkgConfig::FFMPEG"},
        {"libcurl", "CURL::libcurl"},
        {"libsystemd", "PkgConfig::SYSTEMD"},
        {"libsecret", "PkgConfig::LIBSECRET"},
        {"libX11", "PkgConfig::X11"},
        {"QtCore", "Qt6::Core"},
        {"QtGui", "Qt6::Gui"},
        {"QtWidgets", "Qt6::Widgets"},
        {"QtDBus", "Qt6::DBus"},
        {"QtSvg", "Qt6::Svg"},
        {"pocketsphinx", "PkgConfig::POCKETSPHINX"},
        {"whisper.cpp", "whisper"},
        {"webrtc-audio-processing", "PkgConfig::WEBRTC_AUDIO_PROCESSING"},
        {"OpenSSL", "OpenSSL::Crypto"},
        {"ICU", "ICU::uc"},
        {"nlohmann-json", "nlohmann_json::nlohmann_json"}};
    return targets;
}

std::string readFile(const std::filesystem::path& path) {
    // A missing file reads as "", which checkLinks then reports as having no quorel_layer() call.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

LayerRules parseLayerTable(const std::string& markdown, std::vector<std::string>& problems) {
    LayerRules rules;
    std::istringstream lines(markdown);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines beginning with '|' are rows; header and separator rows fail folderCell and
        // are skipped.
        if (!line.starts_with("|")) continue;
        const auto row = cells(line);
        if (row.size() < 2) continue;
        // The folder comes from the first cell and the allowed names from the last, so middle
        // columns are ignored. A second row for the same folder adds to the same set.
        const std::string folder = folderCell(row.front());
        if (folder.empty()) continue;
        // Only the "src/" prefix is dropped: "src/core" is known as "core", while
        // "tools/archive_server" keeps its path.
        std::string shortName = folder.starts_with("src/") ? folder.substr(4) : folder;
        rules.shortNames[folder] = shortName;
        auto& allowed = rules.mayUse[folder];
        std::istringstream names(row.back());
        std::string name;
        while (std::getline(names, name, ',')) {
            name = withoutBackticks(name);
            // A remark after the name ("core (interfaces only)") does not belong to it.
            if (const auto space = name.find(" ("); space != std::string::npos)
                name = name.substr(0, space);
            // An entry beginning with "nothing" adds no name, so a layer's set may stay empty.
            if (name.empty() || name.starts_with("nothing")) continue;
            allowed.insert(name);
        }
    }
    if (rules.mayUse.empty())
        problems.push_back("no layer table found (rows starting with a `src/…/` folder)");
    // Checked only after all rows are read, so a list may name a layer whose row comes later.
    for (const auto& [folder, allowed] : rules.mayUse) {
        for (const auto& name : allowed) {
            const bool isLayer =
                std::any_of(rules.shortNames.begin(), rules.shortNames.end(),
                            [&](const auto& entry) { return entry.second == name; });
            const bool isLibrary =
                std::any_of(libraryPrefixes().begin(), libraryPrefixes().end(),
                            [&](const auto& entry) { return entry.second == name; });
            const bool isSystem = name == "the OS" || name == "the C++ standard library";
            if (!isLayer && !isLibrary && !isSystem)
                problems.push_back(folder + ": unknown name in its list: \"" + name + "\"");
        }
    }
    return rules;
}

namespace {

// What each layer's files include of other layers and of known libraries, with the problems found
// on the way.
std::vector<std::string> scanIncludes(const std::filesystem::path& root, const LayerRules& rules,
                                      std::map<std::string, std::set<std::string>>& usedBy) {
    namespace fs = std::filesystem;
    std::vector<std::string> problems;
    // A table folder with no directory is reported, and the scan goes on.
    for (const auto& [folder, allowed] : rules.mayUse) {
        if (!fs::is_directory(root / folder))
            problems.push_back(folder + ": listed in the table but missing");
    }
    for (const char* top : {"src", "tools"}) {
        if (!fs::is_directory(root / top)) continue;
        std::vector<fs::path> files;
        // Sorting gives problems in path order, since directory iteration order is unspecified.
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (entry.is_regular_file() && isSource(entry.path())) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string relative = fs::relative(file, root).generic_string();
            const std::string layer = layerOf(relative, rules);
            if (layer.empty()) {
                problems.push_back(relative + ": in no layer of the table");
                continue;
            }
            // at() cannot throw here: layerOf returns only keys of mayUse.
            const auto& allowed = rules.mayUse.at(layer);
            auto& used = usedBy[layer];
            std::ifstream in(file);
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                // Counts lines from 1 for the "path:line: " prefix.
                ++number;
                const auto include = includeOn(line);
                if (!include) continue;
                const std::string& target = include->target;
                const std::string where = relative + ":" + std::to_string(number) + ": ";
                // Angled includes matching no known prefix, such as <vector>, are neither recorded
                // nor reported. A library goes into used even when not allowed, so checkLinks
                // still expects it linked.
                if (include->angled) {
                    for (const auto& [prefix, library] : libraryPrefixes()) {
                        if (target.starts_with(prefix)) used.insert(library);
                        if (target.starts_with(prefix) && !allowed.contains(library)) {
                            problems.push_back(where + rules.shortNames.at(layer) +
                                               " may not use " + library + " (<" + target + ">)");
                        }
                    }
                    continue;
                }
                // Quoted: beside the includer, or from the src/ or tools/ include roots.
                std::string resolved;
                // Tried in this order, and the first existing file wins. weakly_canonical folds
                // "..", so "../core/a.h" from src/ui lands on src/core/a.h before the layer
                // lookup.
                for (const fs::path& base : {file.parent_path(), root / "src", root / "tools"}) {
                    if (fs::is_regular_file(base / target)) {
                        resolved = fs::relative(fs::weakly_canonical(base / target), root)
                                       .generic_string();
                        break;
                    }
                }
                if (resolved.empty()) {
                    problems.push_back(where + "\"" + target + "\" is no file of src/ or tools/");
                    continue;
                }
                // Includes within the includer's own layer are neither recorded nor checked.
                const std::string targetLayer = layerOf(resolved, rules);
                if (!targetLayer.empty() && targetLayer != layer)
                    used.insert(rules.shortNames.at(targetLayer));
                if (targetLayer.empty()) {
                    problems.push_back(where + "\"" + target + "\" is in no layer of the table");
                } else if (targetLayer != layer &&
                           !allowed.contains(rules.shortNames.at(targetLayer))) {
                    problems.push_back(where + rules.shortNames.at(layer) + " may not use " +
                                       rules.shortNames.at(targetLayer) + " (\"" + target + "\")");
                }
            }
        }
    }
    return problems;
}

}  // namespace

std::vector<std::string> checkIncludes(const std::filesystem::path& root, const LayerRules& rules) {
    std::map<std::string, std::set<std::string>> usedBy;
    return scanIncludes(root, rules, usedBy);
}

std::vector<std::string> checkLinks(const std::filesystem::path& root, const LayerRules& rules) {
    std::map<std::string, std::set<std::string>> usedBy;
    // The scan's own problems are discarded here; only the usage record in usedBy is kept.
    scanIncludes(root, rules, usedBy);
    std::vector<std::string> problems;
    for (const auto& [folder, shortName] : rules.shortNames) {
        // Only layers under src/ need a quorel_layer() call; tools/ folders are not checked.
        if (!folder.starts_with("src/")) continue;
        const auto cmake = root / folder / "CMakeLists.txt";
        const std::string text = readFile(cmake);
        const auto arguments = layerCallArguments(text);
        std::istringstream words(arguments.value_or(""));
        std::string word;
        // The first word must be the short name, e.g. quorel_layer(core USES ...) for src/core.
        if (!arguments || !(words >> word) || word != shortName) {
            problems.push_back(folder + "/CMakeLists.txt: no quorel_layer(" + shortName + " ...)");
            continue;
        }
        // Every word after USES / PUBLIC_USES up to the next keyword.
        std::set<std::string> linked;
        bool inUses = false;
        while (words >> word) {
            // A word starting with '#' begins a CMake comment, so the rest of that line is thrown
            // away.
            if (word.starts_with("#")) {
                std::getline(words, word);
                continue;
            }
            // Only SOURCES ends a USES list; any other word after USES or PUBLIC_USES counts as a
            // linked target.
            if (word == "USES" || word == "PUBLIC_USES") {
                inUses = true;
            } else if (word == "SOURCES") {
                inUses = false;
            } else if (inUses) {
                linked.insert(word);
            }
        }
        std::set<std::string> expected;
        // Libraries map to their CMake target, and layers to "quorel_" plus the short name (core
        // gives quorel_core). A library without a target, such as GoogleTest, expects nothing.
        for (const auto& name : usedBy[folder]) {
            if (const auto target = libraryTargets().find(name); target != libraryTargets().end()) {
                expected.insert(target->second);
            } else if (std::any_of(rules.shortNames.begin(), rules.shortNames.end(),
                                   [&](const auto& entry) { return entry.second == name; })) {
                expected.insert("quorel_" + name);
            }
        }
        const std::string where = folder + "/CMakeLists.txt: ";
        for (const auto& target : expected) {
            if (!linked.contains(target))
                problems.push_back(where + "includes from " + target + " but does not link it");
        }
        for (const auto& target : linked) {
            // Other words, such as Threads::Threads, are never called leftover; only quorel_
            // targets and known library targets can be.
            const bool known =
                target.starts_with("quorel_") ||
                std::any_of(libraryTargets().begin(), libraryTargets().end(),
                            [&](const auto& entry) { return entry.second == target; });
            if (known && !expected.contains(target))
                problems.push_back(where + "links " + target + " but includes nothing of it");
        }
    }
    return problems;
}

}  // namespace quorel::layers
