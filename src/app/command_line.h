#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// The process's argument list, program name included, with the lookups every command-line mode
// uses. An option is present when some argument equals it exactly; the program name takes part
// in that comparison like any other argument.
class CommandLine {
  public:
    explicit CommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
    static CommandLine fromMain(int argc, const char* const* argv);

    const std::vector<std::string>& arguments() const { return arguments_; }

    bool has(std::string_view option) const;
    // The element right after the first occurrence of `option`, whatever it is; absent when the
    // option is missing or is the last element.
    std::optional<std::string> valueAfter(std::string_view option) const;
    // Every element after the first occurrence of `option` (possibly none); absent when the
    // option is missing.
    std::optional<std::vector<std::string>> argumentsAfter(std::string_view option) const;
    // valueAfter(option) read by decimalNumber().
    std::optional<double> decimalAfter(std::string_view option) const;

    // The whole text as a finite decimal floating-point number in the C locale. Leading
    // whitespace, trailing characters, an empty text, infinities and NaN give absent.
    static std::optional<double> decimalNumber(const std::string& text);

  private:
    std::vector<std::string>::const_iterator find(std::string_view option) const;

    std::vector<std::string> arguments_;
};

}  // namespace quorel
