#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/expected.h"

namespace quorel {

// ggml's CPU code, which comes as one loadable module per x86-64 level (libggml-cpu-x64.so for the
// baseline, libggml-cpu-haswell.so for AVX2, ... up to libggml-cpu-sapphirerapids.so): the
// recogniser runs on the one that makes the most of this processor. The modules are only ever
// loaded from the folder the program's own whisper.cpp libraries were loaded from, and only when
// no one but their owner (root or this user) may change it.
class CpuBackend {
  public:
    // The name of the CPU code of a library built for one processor only (the benchmark's
    // reference), which has it linked in instead of in modules.
    static constexpr const char* kLinkedIn = "native";

    struct Variant {
        // The module's level: "x64", "haswell", ...
        std::string name;
        // What the module says of this processor: 0 when it lacks an instruction the module
        // uses, else higher for more of them.
        int score = 0;
        std::filesystem::path file;
    };

    // The variant to load: the highest score above zero (the first of equal ones); absent when
    // none runs on this processor.
    static std::optional<Variant> best(const std::vector<Variant>& candidates);

    // The modules in `folder`, sorted by name, each with its score here; fails when the folder
    // or a module may be changed by anyone but its owner, or the owner is neither root nor this
    // user.
    static Expected<std::vector<Variant>, std::string> variantsIn(
        const std::filesystem::path& folder);

    // The folder the ggml library in use was loaded from.
    static std::optional<std::filesystem::path> libraryFolder();

    // Loads the best variant from the library folder, once per process (later calls give the
    // first answer): the loaded variant's name, or why none was loaded.
    static Expected<std::string, std::string> ensureLoaded();

    // Loads the variant called `name` from the library folder instead of the best one (for the
    // tests and the benchmark); must come before ensureLoaded and any recogniser.
    static Expected<std::string, std::string> loadNamed(const std::string& name);

    // The instruction-set features the loaded CPU code uses, as ggml lists them ("AVX2",
    // "AVX512", ...); empty before a variant is loaded.
    static std::vector<std::string> features();

    // One line on the CPU code in use, loading it first: "haswell (SSE3 SSSE3 AVX AVX2 F16C FMA
    // BMI2)", or why there is none.
    static std::string summary();
};

}  // namespace quorel
