/*
 * Typed readers over nlohmann JSON values: each one checks the value's kind and range, and on a
 * mismatch calls fail, which throws DecodeFailure with the caller's path prefixed, so decoders can
 * chain a required or optional lookup into an as... conversion without checking results
 * themselves.
 */
#include "core/util/json_fields.h"

#include <limits>

#include "core/util/iso_date.h"

namespace quorel::json_fields {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw DecodeFailure{where + ": " + what};
}

const Json& required(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) fail(where, std::string("missing key \"") + key + "\"");
    return *it;
}

const Json* optional(const Json& object, const char* key) {
    auto it = object.find(key);
    // A key that is present but null counts the same as a missing one, so callers only ever get
    // real values.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const Json& requireObject(const Json& value, const std::string& where) {
    if (!value.is_object()) fail(where, "expected an object");
    return value;
}

std::string asString(const Json& value, const std::string& where) {
    if (!value.is_string()) fail(where, "expected a string");
    return value.get<std::string>();
}

bool asBool(const Json& value, const std::string& where) {
    if (!value.is_boolean()) fail(where, "expected true or false");
    return value.get<bool>();
}

std::int64_t asInt64(const Json& value, const std::string& where) {
    // nlohmann stores non-negative integers as unsigned; any above the int64 maximum, such as
    // 2^63, is rejected instead of wrapping to a negative number.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(where, "number out of range");
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Floats, strings and every other kind end up here; fail never returns, so nothing needs to be
    // returned after it.
    fail(where, "expected an integer");
}

int asInt(const Json& value, const std::string& where) {
    const std::int64_t v = asInt64(value, where);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        fail(where, "number out of range");
    }
    return static_cast<int>(v);
}

std::uint64_t asUInt64(const Json& value, const std::string& where) {
    // Unsigned storage covers the whole uint64 range; a signed-stored value is accepted only when
    // it is non-negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) fail(where, "expected a non-negative integer");
        return static_cast<std::uint64_t>(v);
    }
    fail(where, "expected an integer");
}

double asDouble(const Json& value, const std::string& where) {
    if (!value.is_number()) fail(where, "expected a number");
    return value.get<double>();
}

Timestamp asDate(const Json& value, const std::string& where) {
    auto parsed = IsoDate::parseSeconds(asString(value, where));
    // Only the exact whole-second form passes, so fractional seconds or any offset other than Z
    // fail here.
    if (!parsed) fail(where, "expected a date like 2026-01-31T12:00:00Z");
    return *parsed;
}

}  // namespace quorel::json_fields
