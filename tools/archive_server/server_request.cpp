/*
 * Looks up the request's header fields by name, ignoring ASCII case, and reads one query parameter
 * from the raw target through PageAccess::formField.
 */
#include "archive_server/server_request.h"

#include <algorithm>
#include <cctype>

#include "archive_server/page_access.h"

namespace quorel::archive_server {
namespace {

// Each byte goes through tolower as an unsigned char, so bytes above 127 never pass a negative
// value; names of different length never match.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

std::optional<std::string> ServerRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (sameName(field, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> ServerRequest::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : headers) {
        if (sameName(field, name)) values.push_back(value);
    }
    return values;
}

std::optional<std::string> ServerRequest::queryParameter(std::string_view name) const {
    const std::size_t question = target.find('?');
    if (question == std::string::npos) return std::nullopt;
    std::string_view query(target);
    // The query runs from after the first '?' up to a '#', or to the end when there is no '#',
    // since npos makes substr keep the rest; "/a?k=1#x" gives "k=1".
    query = query.substr(question + 1, query.find('#', question) - question - 1);
    return PageAccess::formField(query, name);
}

}  // namespace quorel::archive_server
