/*
 * Tests DesktopEntry's text helpers for desktop entry files. execValue builds an Exec value from
 * arguments and execArguments splits one back into arguments; these are checked as a round trip
 * over awkward paths and also on hand-written lines. value reads a single key from the Desktop
 * Entry group.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

using Args = std::vector<std::string>;

// Every case is checked in both directions, so execArguments must undo exactly what execValue
// produces. Plain paths stay bare, while blanks, tabs, newlines and reserved characters force
// quoting. A tab or newline is written as the two-character string escape.
TEST(DesktopEntry, ExecQuotesAndEscapesEachArgumentAndReadsItBack) {
    // The program path as the file system has it, and its Exec value as it stands in the file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/quorel", "/usr/bin/quorel"},
        {"/opt/ünicode/quorel", "/opt/ünicode/quorel"},
        {"/opt/My Apps/quorel", R"("/opt/My Apps/quorel")"},
        {"/opt/tab\there", R"("/opt/tab\there")"},
        {"/opt/new\nline", R"("/opt/new\nline")"},
        // A backslash is escaped once for the quoting, then both for the string value.
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"/opt/$HOME/q", R"("/opt/\\$HOME/q")"},
        {"/opt/say \"hi\"/q", R"("/opt/say \\"hi\\"/q")"},
        {"/opt/`id`/q", R"("/opt/\\`id\\`/q")"},
        {"/opt/it's/q", R"("/opt/it's/q")"},
        {"/opt/a;b&c|d/q", R"("/opt/a;b&c|d/q")"},
        {"/opt/~x/(y)/*?#<>", R"("/opt/~x/(y)/*?#<>")"},
        // Not a reserved character, but a field code unless doubled, quoted or not.
        {"/opt/100%/q", "/opt/100%%/q"},
        {"/opt/100% off/q", R"("/opt/100%% off/q")"},
    };
    for (const auto& [path, exec] : cases) {
        EXPECT_EQ(DesktopEntry::execValue({path}), exec) << path;
        EXPECT_EQ(DesktopEntry::execArguments(exec), Args{path}) << exec;
    }
    const Args several = {"/opt/My Apps/quorel", "--autostart", "5", ""};
    // An empty argument is written as "" so that it survives the round trip instead of
    // disappearing.
    EXPECT_EQ(DesktopEntry::execValue(several), R"("/opt/My Apps/quorel" --autostart 5 "")");
    EXPECT_EQ(DesktopEntry::execArguments(DesktopEntry::execValue(several)), several);
}

// Runs of blanks and tabs separate arguments, and field codes such as %U are kept as ordinary
// arguments. The \s escape splits an argument outside quotes but becomes a blank inside them. An
// empty line gives no arguments, and an unclosed quote gives nullopt.
TEST(DesktopEntry, ExecArgumentsOfHandWrittenLines) {
    const std::vector<std::pair<std::string, std::optional<Args>>> cases = {
        {"quorel", Args{"quorel"}},
        {"  env  A=1\tquorel %U ", Args{"env", "A=1", "quorel", "%U"}},
        {R"(/opt/My\sApps/q)", Args{"/opt/My", "Apps/q"}},
        {R"("/opt/My\sApps/q")", Args{"/opt/My Apps/q"}},
        {"", Args{}},
        {R"("/opt/open)", std::nullopt},
    };
    for (const auto& [exec, expected] : cases) {
        EXPECT_EQ(DesktopEntry::execArguments(exec), expected) << exec;
    }
}

// Only keys inside the Desktop Entry group count, so comments, other groups and lines before any
// group header are ignored. Blanks around the key and value are trimmed, and the first of two
// duplicate keys wins. A localised key is a separate key, a line without '=' is skipped, and an
// empty value is returned as "".
TEST(DesktopEntry, ValueComesFromTheDesktopEntryGroupOnly) {
    const std::string text =
        "# Hidden=true\n"
        "[Desktop Action quit]\n"
        "Hidden=true\n"
        "Exec=other\n"
        "[Desktop Entry]\n"
        "Name[lt]=Kvorelis\n"
        "Name = Quorel \n"
        "Exec=first\n"
        "Exec=second\n"
        "Broken line\n"
        "Empty=\n";
    EXPECT_EQ(DesktopEntry::value(text, "Name"), "Quorel");
    EXPECT_EQ(DesktopEntry::value(text, "Name[lt]"), "Kvorelis");
    EXPECT_EQ(DesktopEntry::value(text, "Exec"), "first");
    EXPECT_EQ(DesktopEntry::value(text, "Empty"), "");
    EXPECT_EQ(DesktopEntry::value(text, "Hidden"), std::nullopt);
    EXPECT_EQ(DesktopEntry::value(text, "Broken line"), std::nullopt);
    EXPECT_EQ(DesktopEntry::value("Name=x\n", "Name"), std::nullopt);
}

}  // namespace
}  // namespace quorel
