/*
 * Turns the command line into the synthetic mode's arguments or a usage message. anyDecimal lets
 * --seconds tell "not a number" (default kept) apart from "a number out of range" (refused), while
 * --speed and --timeout go through CommandLine::decimalAfter and keep their defaults on any bad
 * value.
 */
#include "app/archive_synth_arguments.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace quorel {
namespace {

// Like CommandLine::decimalNumber, but lets infinities, NaN and out-of-range values through so
// that the caller can refuse them instead of silently using the default.
std::optional<double> anyDecimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    if (auto finite = CommandLine::decimalNumber(*text)) return finite;
    const char* begin = text->c_str();
    // Whitespace is checked here because strtod_l would skip it.
    if (std::isspace(static_cast<unsigned char>(*begin))) return std::nullopt;
    char* end = nullptr;
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    // The locale is created and freed on each call, and numbers are read with a decimal point in
    // every process locale.
    const double value = strtod_l(begin, &end, c);
    freelocale(c);
    if (end != begin + text->size()) return std::nullopt;
    return value;  // non-finite, or an overflow that strtod reported as infinity
}

}  // namespace

std::optional<ArchiveSynthArguments::Parsed> ArchiveSynthArguments::from(
    const CommandLine& commandLine) {
    // --root is checked first, so a missing root is reported even when other options are bad.
    if (!commandLine.has("--archive-synth")) return std::nullopt;
    ArchiveSynthArguments args;

    const auto root = commandLine.valueAfter("--root");
    if (!root) return Usage{"archive-synth: --root DIR is required"};
    args.root = *root;

    // A missing or unparsable --seconds keeps 120; "inf", "nan" or "1e300" reach the check below
    // and produce a usage message.
    if (auto seconds = anyDecimal(commandLine.valueAfter("--seconds"))) {
        if (!std::isfinite(*seconds) || std::fabs(*seconds) > kMaxSeconds) {
            return Usage{"archive-synth: --seconds must be a finite number of at most 1e14"};
        }
        args.seconds = *seconds;
    }
    // decimalAfter refuses infinities and NaN, so "--speed inf" keeps the default 0.
    if (auto speed = commandLine.decimalAfter("--speed")) args.speed = *speed;
    if (auto timeout = commandLine.decimalAfter("--timeout")) args.timeout = *timeout;
    args.server = commandLine.valueAfter("--server");
    args.projectId = commandLine.valueAfter("--projectId");
    args.shuffle = commandLine.has("--shuffle");
    args.resume = commandLine.has("--resume");
    args.waitUpload = commandLine.has("--wait-upload");
    return args;
}

}  // namespace quorel
