#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorel::layers {

// The layer table of docs/architecture.md: every layer folder (relative to the repository, as
// "src/core" or "tools/archive_server") with what it may include besides itself — other layers by
// their short name ("core", "tools/archive_server" keeps its path) and outside libraries by name.
struct LayerRules {
    std::map<std::string, std::set<std::string>> mayUse;  // layer folder → allowed names
    std::map<std::string, std::string> shortNames;        // layer folder → short name
};

// Reads the table: rows whose first cell is a backticked folder ending in '/', whose last cell
// lists what the layer may use, separated by commas ("nothing …" for none).
// Problems (no table, a malformed row) are appended to `problems`.
LayerRules parseLayerTable(const std::string& markdown, std::vector<std::string>& problems);

// Checks every #include of every source file under src/ and tools/ of `root` against `rules`:
// an include of another layer's file needs that layer in the includer's list, and an include of a
// known outside library (PipeWire, FFmpeg, libcurl, …) needs the library's name there. Files
// outside every layer and includes that resolve to no file are problems too.
std::vector<std::string> checkIncludes(const std::filesystem::path& root, const LayerRules& rules);

// Checks that the link line of every layer under src/ (the USES and PUBLIC_USES of its
// quorel_layer() call in the folder's CMakeLists.txt) names exactly the layers and the known
// outside libraries that the folder's files include: nothing missing, nothing left over.
std::vector<std::string> checkLinks(const std::filesystem::path& root, const LayerRules& rules);

}  // namespace quorel::layers
