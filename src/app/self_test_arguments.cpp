/*
 * Turns the command line into SelfTestArguments: present only with --selftest, seconds read after
 * it and the microphone after --mic.
 */
#include "app/self_test_arguments.h"

namespace quorel {

std::optional<SelfTestArguments> SelfTestArguments::from(const CommandLine& commandLine) {
    if (!commandLine.has("--selftest")) return std::nullopt;
    return SelfTestArguments{commandLine.decimalAfter("--selftest").value_or(kDefaultSeconds),
                             commandLine.valueAfter("--mic")};
}

}  // namespace quorel
