/*
 * Loads the projects JSON list, checks each entry and keeps the list as the text to serve.
 * fromJson accepts either a bare array or an object with a "projects" member. It checks every
 * entry with checkProject, then writes back only the list as {"projects":[...]}, so other
 * top-level members are dropped. The first bad entry refuses the whole list, and the error names
 * its index. fromFile reads the whole file and puts the file's name before any such error. A
 * default-constructed list serves an empty list.
 */
#include "archive_server/project_list.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorel::archive_server {
namespace {

using nlohmann::json;

// YYYY-MM-DDTHH:MM:SS, optional fractional seconds, then Z or an offset +HH:MM / -HH:MM: a real
// calendar date, time of day and offset, which in UTC still falls within the years 0000 to 9999.
// The program reads dates by these rules and refuses the whole list for one it cannot read (it
// keeps them as four-digit UTC years), so such a date is refused here, before it is ever served.
bool isDateTime(std::string_view text) {
    // The bounds are tested first, so a short text fails instead of being read past its end.
    auto digits = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size()) return false;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return true;
    };
    // number assumes that digits() has already passed for the same range.
    auto number = [&](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    // At least 20 characters are required, the length of YYYY-MM-DDTHH:MM:SSZ, so text[19] below
    // is always within the text.
    if (text.size() < 20 || !digits(0, 4) || text[4] != '-' || !digits(5, 2) || text[7] != '-' ||
        !digits(8, 2) || text[10] != 'T' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) ||
        text[16] != ':' || !digits(17, 2)) {
        return false;
    }
    using namespace std::chrono;
    // year_month_day::ok() refuses month 0 or 13, a 31st of April and a 29th of February outside
    // leap years.
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    // Seconds stop at 59, so a leap second written as :60 is refused.
    if (!date.ok() || number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59) return false;
    std::size_t at = 19;
    // A decimal point must be followed by at least one digit.
    if (text[at] == '.') {
        const std::size_t first = ++at;
        while (digits(at, 1)) ++at;
        if (at == first) return false;
    }
    minutes offset{0};
    // A Z must be the last character.
    if (at < text.size() && text[at] == 'Z') {
        if (at + 1 != text.size()) return false;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        // An offset is exactly six characters, ±HH:MM, and ends the text.
        if (at + 6 != text.size() || !digits(at + 1, 2) || text[at + 3] != ':' ||
            !digits(at + 4, 2) || number(at + 1, 2) > 23 || number(at + 4, 2) > 59) {
            return false;
        }
        // Example: +02:00 becomes -120 minutes, so 10:00+02:00 is 08:00 UTC.
        offset = minutes(number(at + 1, 2) * 60 + number(at + 4, 2));
        // A time east of UTC is earlier in UTC.
        if (text[at] == '+') offset = -offset;
    } else {
        return false;
    }
    // The fraction cannot carry a whole second past either bound: both fall on whole seconds.
    const sys_seconds utc = sys_days(date) + hours(number(11, 2)) + minutes(number(14, 2)) +
                            seconds(number(17, 2)) + offset;
    // Example: 0000-01-01T00:30:00+01:00 falls in year -1 in UTC and is refused, as is
    // 9999-12-31T23:30:00-01:00, which falls in year 10000.
    return utc >= sys_days(year(0) / January / 1) && utc < sys_days(year(10000) / January / 1);
}

void checkProject(const json& project, std::size_t index) {
    const std::string where = "project " + std::to_string(index);
    // Indexes in the messages count from 0.
    if (!project.is_object()) throw std::runtime_error(where + " is not an object");
    for (const char* key : {"id", "name"}) {
        const auto member = project.find(key);
        if (member == project.end() || !member->is_string()) {
            throw std::runtime_error(where + " needs a string \"" + key + "\"");
        }
    }
    // An empty alias list is accepted, but the key must be present.
    const auto aliases = project.find("voiceAliases");
    if (aliases == project.end() || !aliases->is_array()) {
        throw std::runtime_error(where + " needs a list \"voiceAliases\" (it may be empty)");
    }
    for (const json& alias : *aliases) {
        if (!alias.is_string())
            throw std::runtime_error(where + " has a voice alias that is not a string");
    }
    // updatedAt is optional; when it is present, it must be a string that isDateTime accepts.
    const auto updated = project.find("updatedAt");
    if (updated != project.end() &&
        !(updated->is_string() && isDateTime(updated->get<std::string>()))) {
        throw std::runtime_error(where + " has an \"updatedAt\" that is not an ISO 8601 date-time");
    }
}

}  // namespace

ProjectList::ProjectList() : body_(R"({"projects":[]})") {}

ProjectList ProjectList::fromJson(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value, so the error can carry this
    // program's own message.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) throw std::runtime_error("the project list is not valid JSON");
    const json* projects = &document;
    // An object must have a "projects" member; any other root that is not an array fails the list
    // check below.
    if (document.is_object()) {
        const auto member = document.find("projects");
        if (member == document.end())
            throw std::runtime_error("the project list has no \"projects\" key");
        projects = &*member;
    }
    if (!projects->is_array()) throw std::runtime_error("the projects must be a JSON list");
    for (std::size_t i = 0; i < projects->size(); ++i) checkProject((*projects)[i], i);

    ProjectList list;
    // The checked list is written back compactly under a single "projects" key.
    list.body_ = json{{"projects", *projects}}.dump();
    list.size_ = projects->size();
    return list;
}

ProjectList ProjectList::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the project file " + file.string());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        return fromJson(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(file.string() + ": " + error.what());
    }
}

}  // namespace quorel::archive_server
