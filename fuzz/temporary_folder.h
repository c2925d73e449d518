#pragma once

// A private temporary folder for fuzz targets that read real files: in memory where the system
// offers one, removed when the fuzzer exits normally (a crash leaves it, with the files of the
// crashing input).

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct TemporaryFolder {
    std::filesystem::path path;

    // `name` is the folder's prefix, e.g. "quorel-settings-fuzz".
    explicit TemporaryFolder(const std::string& name) {
        namespace fs = std::filesystem;
        std::string pattern =
            ((fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
             (name + "-XXXXXX"))
                .string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
