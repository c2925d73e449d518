/*
 * Stores argv as strings and answers option lookups by exact, whole-argument comparison, always
 * using the first occurrence. valueAfter, argumentsAfter and decimalAfter all go through find, and
 * decimalAfter passes its value to decimalNumber.
 */
#include "app/command_line.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quorel {

CommandLine CommandLine::fromMain(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        // A null argv entry becomes an empty argument, so later lookups never meet a null pointer.
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return CommandLine(std::move(arguments));
}

std::vector<std::string>::const_iterator CommandLine::find(std::string_view option) const {
    return std::find(arguments_.begin(), arguments_.end(), option);
}

bool CommandLine::has(std::string_view option) const {
    return find(option) != arguments_.end();
}

std::optional<std::string> CommandLine::valueAfter(std::string_view option) const {
    auto it = find(option);
    // For example {"quorel", "--root"} gives absent, while {"quorel", "--root", "--seconds"} gives
    // "--seconds".
    if (it == arguments_.end() || std::next(it) == arguments_.end()) return std::nullopt;
    return *std::next(it);
}

std::optional<std::vector<std::string>> CommandLine::argumentsAfter(std::string_view option) const {
    auto it = find(option);
    if (it == arguments_.end()) return std::nullopt;
    // When the option is last, this is an empty vector, not absent.
    return std::vector<std::string>(std::next(it), arguments_.end());
}

std::optional<double> CommandLine::decimalAfter(std::string_view option) const {
    auto value = valueAfter(option);
    if (!value) return std::nullopt;
    return decimalNumber(*value);
}

std::optional<double> CommandLine::decimalNumber(const std::string& text) {
    // strtod skips leading whitespace by itself, so a whole-text match has to refuse it here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // The process locale may use a decimal comma; the number is always read with a point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // Trailing text fails the end check, for example "1.5x"; an overflow such as "1e400" reads as
    // infinity and fails the finite check.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace quorel
