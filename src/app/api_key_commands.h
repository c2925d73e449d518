#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/settings/api_key_store.h"

namespace quorel {

// The command-line modes --set-api-key and --check-api-key. Each prints exactly one line to
// standard output; why the key store failed goes to standard error. The key itself is printed
// nowhere.
class ApiKeyCommands {
  public:
    static constexpr std::string_view kSaved = "API key saved in the keyring";
    static constexpr std::string_view kRemoved = "API key removed";
    static constexpr std::string_view kNotSaved = "Could not save the API key";
    static constexpr std::string_view kPresent = "API key present";
    static constexpr std::string_view kAbsent = "no API key";

    // --set-api-key: stores `line` (an empty line removes the stored key). Exit code 0 when the
    // store did it, 1 when it failed.
    static int set(const std::string& line, std::ostream& out, std::ostream& err,
                   ApiKeyStore& store);

    // --check-api-key: whether the store holds a key. Always exit code 0. `overridden` adds a
    // note on standard error that QUOREL_API_KEY is used instead of the stored key.
    static int check(std::ostream& out, std::ostream& err, ApiKeyStore& store, bool overridden);

    // One line of `input` without its line end ("\n" or "\r\n"); end of input gives what was
    // read so far, an empty text when nothing was.
    static std::string readLine(std::istream& input);

    // readLine() of standard input; when that is a terminal, what is typed is not shown.
    static std::string readStandardInputLine();
};

}  // namespace quorel
