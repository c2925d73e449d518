#pragma once

#include <cstddef>
#include <cstdint>

namespace quorel {

// Where the core takes its random bytes from: the random part of recording ids, the UUIDs that
// name temporary files and the seed of the upload worker's shuffled order.
//
// One source serves the whole process, because recording ids and temporary names are made deep
// inside code that every layer calls. The program installs the kernel's secure source (the
// platform's SecureRandom) once at start-up, before it starts any thread; a process that installs
// none gets the standard library's std::random_device. Tests install a scripted source and put
// the previous one back when they are done.
class RandomSource {
  public:
    // Fills `count` bytes; must be safe to call from any thread at any time.
    using Fill = void (*)(std::uint8_t* bytes, std::size_t count);

    // Bytes from the installed source.
    static void fill(std::uint8_t* bytes, std::size_t count);

    // Makes `source` the process's source (null: std::random_device again) and returns the one
    // it replaces (null when that was std::random_device).
    static Fill install(Fill source);
};

}  // namespace quorel
