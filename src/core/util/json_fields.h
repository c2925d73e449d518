#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/timestamp.h"

namespace quorel::json_fields {

// Strict reading of JSON members for the file decoders: each reader checks the JSON type (and
// range) and throws DecodeFailure naming the member's path otherwise. The decoders catch it at
// their public entry and return the message as an error value.

using Json = nlohmann::json;

struct DecodeFailure {
    std::string message;
};

[[noreturn]] void fail(const std::string& where, const std::string& what);
const Json& required(const Json& object, const char* key, const std::string& where);
// An optional key that is missing or null reads as absent.
const Json* optional(const Json& object, const char* key);
const Json& requireObject(const Json& value, const std::string& where);
std::string asString(const Json& value, const std::string& where);
bool asBool(const Json& value, const std::string& where);
std::int64_t asInt64(const Json& value, const std::string& where);
int asInt(const Json& value, const std::string& where);
std::uint64_t asUInt64(const Json& value, const std::string& where);
double asDouble(const Json& value, const std::string& where);
// A whole-second UTC date such as 2026-01-31T12:00:00Z.
Timestamp asDate(const Json& value, const std::string& where);

template <class Enum, class Parse>
Enum asEnum(const Json& value, const std::string& where, Parse parse) {
    const std::string text = asString(value, where);
    auto parsed = parse(text);
    if (!parsed) fail(where, "unknown value \"" + text + "\"");
    return *parsed;
}

}  // namespace quorel::json_fields
