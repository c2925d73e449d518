#pragma once

#include <optional>
#include <string>

namespace quorel {

// The command-line modes "--list-mics", "--probe" and "--selftest" on the real sound server:
// they read the devices from PipeWire, build the real capture engine and record into the normal
// recordings folder. Each returns the process's exit code.
struct DiagnosticCommands {
    // MicList on standard output. A sound server that cannot be read is an error (its text on
    // standard error, exit 1), not an empty list.
    static int listMics();
    // Probe on standard output.
    static int probe(const std::optional<std::string>& micUid);
    // SelfTest: the report on standard output, the rest on standard error.
    static int selfTest(double seconds, const std::optional<std::string>& micUid);
};

}  // namespace quorel
