#pragma once

#include <charconv>
#include <string>

namespace quorel {

// The shortest decimal text that reads back as `value`, always with a fractional part or an
// exponent: 30.0, 48000.0, 44100.5, 1e+300, nan, inf.
inline std::string decimalText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
}

}  // namespace quorel
