/*
 * Stores the project list as JSON on disk and decodes the server's project answer. Both paths
 * share one project decoder and differ only in the date reader passed to it: whole-second UTC for
 * the cache, internet date-times for the server. Faults inside decoding are thrown as
 * DecodeFailure and caught at the two entry points, which return the message instead.
 */
#include "core/projects/project_cache.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/storage/atomic_file.h"
#include "core/storage/private_files.h"
#include "core/util/file_bytes.h"
#include "core/util/iso_date.h"
#include "core/util/json_fields.h"
#include "core/util/untrusted_text.h"

namespace quorel {
namespace {

using nlohmann::json;
using namespace json_fields;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DDTHH:MM:SS", optional fractional seconds, then "Z" or "+HH:MM" / "-HH:MM". The
// fraction is kept to the microsecond.
std::optional<Timestamp> parseInternetDate(std::string_view text) {
    // The shortest accepted text is "YYYY-MM-DDTHH:MM:SSZ", 20 characters, so reading text[19]
    // below stays in range.
    if (text.size() < 20) return std::nullopt;
    // The first 19 characters are checked and converted by the whole-second parser as if UTC; the
    // fraction and offset are applied afterwards.
    auto whole = IsoDate::parseSeconds(std::string(text.substr(0, 19)) + "Z");
    if (!whole) return std::nullopt;
    std::size_t at = 19;
    std::chrono::microseconds fraction{0};
    // Each digit adds its value times its place in microseconds: ".25" gives 2×100000 + 5×10000 =
    // 250000 µs. Digits past the sixth make scale 0, so they are consumed but add nothing.
    if (text[at] == '.') {
        const std::size_t first = ++at;
        std::int64_t scale = 100'000;
        while (at < text.size() && isDigit(text[at])) {
            fraction += std::chrono::microseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    // Ends in 'Z' right after the seconds or fraction: already UTC.
    if (at + 1 == text.size() && text[at] == 'Z') return *whole + fraction;
    // Otherwise exactly six characters must remain, in the form +HH:MM or -HH:MM.
    if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':' ||
        !isDigit(text[at + 1]) || !isDigit(text[at + 2]) || !isDigit(text[at + 4]) ||
        !isDigit(text[at + 5])) {
        return std::nullopt;
    }
    const int hours = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
    const int minutes = (text[at + 4] - '0') * 10 + (text[at + 5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    // For example, "+05:30" gives a 330-minute offset, so 10:00+05:30 becomes 04:30 UTC.
    const std::chrono::minutes offset{hours * 60 + minutes};
    // A time east of UTC is earlier in UTC.
    const Timestamp date = *whole + fraction + (text[at] == '+' ? -offset : offset);
    // The offset can move a date at either end of the four-digit years out of them. The cache
    // writes dates as four-digit UTC years, so it could not read such a date back: it is refused
    // here, like any other bad date, rather than spoiling the whole cache file later.
    using namespace std::chrono;
    constexpr Timestamp first = sys_days(year(0) / January / 1);
    constexpr Timestamp end = sys_days(year(10000) / January / 1);
    // first is inclusive and end exclusive: 9999-12-31T23:59:59 passes, 10000-01-01T00:00:00 does
    // not.
    if (date < first || date >= end) return std::nullopt;
    return date;
}

using DateReader = std::optional<Timestamp> (*)(std::string_view);

// A project's name or alias longer than this is cut (with "…").
constexpr std::size_t kMaxNameCharacters = 200;

// Decodes one project. `where` is the path such as "projects[3]" used in fault messages, and
// readDate decides which date forms are accepted.
Project decodeProject(const Json& value, const std::string& where, DateReader readDate) {
    requireObject(value, where);
    Project project;
    project.id = asString(required(value, "id", where), where + ".id");
    // Names and aliases come from the server and are shown in menus, logs and notices: they are
    // cleaned of anything that could steer a terminal or fill a screen.
    project.name = UntrustedText::cleaned(asString(required(value, "name", where), where + ".name"),
                                          kMaxNameCharacters);
    const Json& aliases = required(value, "voiceAliases", where);
    if (!aliases.is_array()) fail(where + ".voiceAliases", "expected a list");
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        project.voiceAliases.push_back(UntrustedText::cleaned(
            asString(aliases[i], where + ".voiceAliases[" + std::to_string(i) + "]"),
            kMaxNameCharacters));
    }
    // updatedAt may be missing, but when present it must parse; a bad date fails the whole list
    // rather than leaving the field empty.
    if (const Json* updated = optional(value, "updatedAt")) {
        const std::string text = asString(*updated, where + ".updatedAt");
        project.updatedAt = readDate(text);
        // The offending text is cleaned and cut to 40 characters for the message.
        if (!project.updatedAt) throw DecodeFailure{"bad date " + UntrustedText::cleaned(text, 40)};
    }
    return project;
}

std::vector<Project> decodeProjects(const Json& list, const std::string& where,
                                    DateReader readDate) {
    // One bad element fails the whole list; no partial list is returned.
    if (!list.is_array()) fail(where, "expected a list");
    std::vector<Project> projects;
    for (std::size_t i = 0; i < list.size(); ++i) {
        projects.push_back(decodeProject(list[i], where + "[" + std::to_string(i) + "]", readDate));
    }
    return projects;
}

// Wraps the whole-second parser to fit DateReader, matching the form encodeProject writes.
std::optional<Timestamp> parseWholeSeconds(std::string_view text) {
    return IsoDate::parseSeconds(text);
}

Json encodeProject(const Project& project) {
    Json object = {
        {"id", project.id}, {"name", project.name}, {"voiceAliases", project.voiceAliases}};
    if (project.updatedAt) object["updatedAt"] = IsoDate::formatSeconds(*project.updatedAt);
    return object;
}

}  // namespace

std::vector<Project> ProjectCache::File::projectsFor(std::string_view normalizedServer) const {
    // Compared as exact text, so both addresses must be normalised alike for a match.
    if (server != normalizedServer) return {};
    return projects;
}

std::filesystem::path ProjectCache::defaultPath(const std::filesystem::path& dataHome) {
    return dataHome / "Quorel" / "projects.json";
}

std::string ProjectCache::encode(const File& file) {
    // nlohmann's objects keep their members sorted by key.
    Json object = {{"server", file.server}, {"projects", Json::array()}};
    if (file.fetchedAt) object["fetchedAt"] = IsoDate::formatSeconds(*file.fetchedAt);
    for (const Project& project : file.projects)
        object["projects"].push_back(encodeProject(project));
    return object.dump(2) + "\n";
}

Expected<ProjectCache::File, std::string> ProjectCache::decode(std::string_view text) {
    // Parsing without exceptions turns any syntax error into a discarded value, reported as one
    // short message.
    const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::string("not valid JSON");
    try {
        requireObject(document, "cache");
        File file;
        file.server = asString(required(document, "server", "cache"), "server");
        if (const Json* fetched = optional(document, "fetchedAt"))
            file.fetchedAt = asDate(*fetched, "fetchedAt");
        file.projects =
            decodeProjects(required(document, "projects", "cache"), "projects", parseWholeSeconds);
        return file;
    } catch (const DecodeFailure& failure) {
        return failure.message;
    }
}

std::optional<StoreError> ProjectCache::save(const File& file, const std::filesystem::path& path) {
    const std::error_code error = PrivateFiles::createFolders(path.parent_path());
    if (error) return StoreError{"create folder", error.value()};
    return AtomicFile::write(encode(file), path);
}

Expected<ProjectCache::File, std::string> ProjectCache::load(const std::filesystem::path& path) {
    auto text = FileBytes::read(path);
    // A read failure becomes its description, so reading and decoding faults share one string
    // error.
    if (!text) return text.error().description();
    return decode(text.value());
}

ProjectCache::File ProjectCache::loadOrEmpty(const std::filesystem::path& path) {
    auto file = load(path);
    // A missing file, a read error and a damaged file all read as empty and cannot be told apart.
    if (!file) return File::empty();
    return std::move(file).value();
}

Expected<std::vector<Project>, std::string> ProjectCache::decodeAPIList(std::string_view body) {
    const Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::string("not valid JSON");
    try {
        requireObject(document, "answer");
        // Server dates go through parseInternetDate, so fractions and offsets are accepted and
        // converted to UTC.
        return decodeProjects(required(document, "projects", "answer"), "projects",
                              parseInternetDate);
    } catch (const DecodeFailure& failure) {
        return failure.message;
    }
}

}  // namespace quorel
