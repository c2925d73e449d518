#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// One published speech model file: its name in the model repository and in the models folder,
// and what the downloaded bytes must be before the file is used.
struct ModelFile {
    std::string fileName;
    std::uint64_t size = 0;
    // SHA-256 as 64 lower-case hexadecimal digits.
    std::string sha256;

    bool operator==(const ModelFile&) const = default;
};

}  // namespace quorel
