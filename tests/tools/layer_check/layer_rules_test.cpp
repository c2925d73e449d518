/*
 * Tests the layer checker against a small four-row table. parseLayerTable reads the Markdown table
 * into mayUse and shortNames and collects what it cannot read into problems. checkIncludes walks a
 * folder's src/ and tools/ and reports each include a layer may not make. checkLinks compares each
 * layer's CMakeLists link names with what the layer includes. Each filesystem test builds its tree
 * in a TestFolder with writeFile and parses kTable first, since both checks take its rules.
 */
#include "layer_check/layer_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_folder.h"

namespace quorel::layers {
namespace {

namespace fs = std::filesystem;

// Four rows whose last column mixes other layers by short name (`rt`, `core`) with library names,
// while the rt row's prose "nothing but atomics" names neither.
const char* kTable = R"(
| Folder | Library | What | May use |
|---|---|---|---|
| `src/rt/` | `quorel_rt` | rings | nothing but atomics |
| `src/core/` | `quorel_core` | logic | `rt`, nlohmann-json |
| `src/pipewire/` | `quorel_pipewire` | sound server | `core`, libpipewire |
| `tools/archive_server/` | `quorel_archive_server` | server | cpp-httplib |
)";

// Creates the folders first. The stream is a temporary, so the file is closed and written before
// the next statement reads it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(LayerRulesTest, ReadsTheTable) {
    std::vector<std::string> problems;
    const auto rules = parseLayerTable(kTable, problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(rules.mayUse.size(), 4u);
    // The prose of the rt row is expected to yield an empty set rather than a problem.
    EXPECT_TRUE(rules.mayUse.at("src/rt").empty());
    EXPECT_EQ(rules.mayUse.at("src/core"), (std::set<std::string>{"rt", "nlohmann-json"}));
    // Outside src/ the expected short name is the whole folder path, while src/core appears as
    // plain "core" in the messages below.
    EXPECT_EQ(rules.shortNames.at("tools/archive_server"), "tools/archive_server");
}

TEST(LayerRulesTest, ReportsUnknownNamesAndAMissingTable) {
    std::vector<std::string> problems;
    // Neither `session` nor Qt is a layer or a known library, so this one row gives two problems.
    parseLayerTable("| `src/core/` | x | y | `session`, Qt |\n", problems);
    EXPECT_EQ(problems.size(), 2u);  // neither a layer of the table nor a known library
    problems.clear();
    // Text without any table row gives exactly one problem.
    parseLayerTable("# no table here\n", problems);
    EXPECT_EQ(problems.size(), 1u);
}

TEST(LayerRulesTest, AllowsTheTablesArrowsAndReportsEveryOther) {
    quorel::testing::TestFolder root;
    const fs::path dir = root.path();
    writeFile(dir / "src/rt/ring.h", "#include <atomic>\n");
    writeFile(dir / "src/core/a.h",
              "#include \"rt/ring.h\"\n#include <nlohmann/json.hpp>\n#include \"core/b.h\"\n");
    // b.h includes "b_detail.h" by a path relative to its own folder, and the first check must
    // accept that.
    writeFile(dir / "src/core/b.h", "#include \"b_detail.h\"\n");
    writeFile(dir / "src/core/b_detail.h", "\n");
    writeFile(dir / "src/pipewire/c.cpp",
              "#include <pipewire/pipewire.h>\n#include \"core/a.h\"\n");
    writeFile(dir / "tools/archive_server/s.cpp", "#include <httplib.h>\n");

    std::vector<std::string> problems;
    const auto rules = parseLayerTable(kTable, problems);
    // Every include in this tree follows an arrow of the table, so nothing is reported yet.
    EXPECT_TRUE(checkIncludes(dir, rules).empty());

    // Upward, to a library the layer does not list, to nowhere, and a file in no layer.
    writeFile(dir / "src/core/bad.cpp",
              "#include \"pipewire/c.cpp\"\n#include <curl/curl.h>\n  #  include "
              "<spa/pod.h>\n#include \"gone.h\"\n#include <pulse/stream.h>\n");
    writeFile(dir / "src/rt/bad.h", "#include \"core/a.h\"\n");
    writeFile(dir / "src/stray/x.h", "\n");
    // The third include of bad.cpp is written with spaces around the hash, so the directive must
    // still be found. <spa/pod.h> is expected to count as libpipewire.
    const auto found = checkIncludes(dir, rules);
    const std::vector<std::string> expected = {
        "src/core/bad.cpp:1: core may not use pipewire (\"pipewire/c.cpp\")",
        "src/core/bad.cpp:2: core may not use libcurl (<curl/curl.h>)",
        "src/core/bad.cpp:3: core may not use libpipewire (<spa/pod.h>)",
        "src/core/bad.cpp:4: \"gone.h\" is no file of src/ or tools/",
        "src/core/bad.cpp:5: core may not use libpulse (<pulse/stream.h>)",
        "src/rt/bad.h:1: rt may not use core (\"core/a.h\")",
        "src/stray/x.h: in no layer of the table",
    };
    // The comparison is exact: this order, and the stray file reported without a line.
    EXPECT_EQ(found, expected);
}

TEST(LayerRulesTest, LinkLinesNameExactlyWhatTheLayerIncludes) {
    quorel::testing::TestFolder root;
    const fs::path dir = root.path();
    writeFile(dir / "src/rt/ring.h", "\n");
    writeFile(dir / "src/rt/CMakeLists.txt", "quorel_layer(rt SOURCES ring.cpp)\n");
    writeFile(dir / "src/core/a.cpp", "#include \"rt/ring.h\"\n#include <nlohmann/json.hpp>\n");
    // This link call spans lines and carries a # comment. No complaint about core is expected, so
    // quorel_rt matches the rt include, nlohmann_json matches the json one, and the unincluded
    // Threads::Threads passes.
    writeFile(dir / "src/core/CMakeLists.txt",
              "quorel_layer(core\n  SOURCES a.cpp\n  USES quorel_rt # the rings\n"
              "  PUBLIC_USES nlohmann_json::nlohmann_json Threads::Threads\n)\n");
    writeFile(dir / "src/pipewire/c.cpp", "#include <pipewire/pipewire.h>\n");
    writeFile(dir / "src/pipewire/CMakeLists.txt",
              "quorel_layer(pipewire SOURCES c.cpp USES quorel_core)\n");
    // tools/archive_server has no CMakeLists.txt, and none is expected to be reported.
    writeFile(dir / "tools/archive_server/s.cpp", "\n");

    std::vector<std::string> problems;
    const auto rules = parseLayerTable(kTable, problems);
    const std::vector<std::string> expected = {
        "src/pipewire/CMakeLists.txt: includes from PkgConfig::PIPEWIRE but does not link it",
        "src/pipewire/CMakeLists.txt: links quorel_core but includes nothing of it",
    };
    // Only pipewire disagrees: its libpipewire include needs PkgConfig::PIPEWIRE, and it links
    // quorel_core without including anything of core.
    EXPECT_EQ(checkLinks(dir, rules), expected);
}

}  // namespace
}  // namespace quorel::layers
