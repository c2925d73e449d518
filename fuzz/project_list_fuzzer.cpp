// Feeds arbitrary bytes to the reading of the server's project list (the body of GET
// /v1/projects). A list that decodes must be what the fetch hands on, and, once kept in the
// project cache, must read back as the same list with its dates to the whole second. A body that
// does not decode must read as the server being out of reach, never as an empty list. The same
// bytes go to the reference archive server's check of its project file: a list it accepts must be
// one that the program decodes, since the server promises never to serve another.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive_server/project_list.h"
#include "core/projects/project_cache.h"
#include "core/projects/project_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const auto served = quorel::archive_server::ProjectList::fromJson(body);
        if (!quorel::ProjectCache::decodeAPIList(served.body())) std::abort();
    } catch (const std::runtime_error&) {
        // Refused by the server: nothing is served.
    }
    const auto decoded = quorel::ProjectCache::decodeAPIList(body);

    const auto outcome =
        quorel::ProjectFetch::interpret(quorel::ProjectListReply::answer(200, body));
    if (decoded.ok() != outcome.ok()) std::abort();
    if (!decoded) {
        if (outcome.error().message != quorel::ProjectFetch::kUnreachable) std::abort();
        return 0;
    }
    if (*outcome != *decoded) std::abort();

    quorel::ProjectCache::File file;
    file.server = "https://archive.example";
    file.projects = *decoded;
    const auto cached = quorel::ProjectCache::decode(quorel::ProjectCache::encode(file));
    if (!cached) std::abort();
    auto expected = file;
    for (auto& project : expected.projects) {
        if (project.updatedAt) {
            *project.updatedAt = std::chrono::floor<std::chrono::seconds>(*project.updatedAt);
        }
    }
    if (!(*cached == expected)) std::abort();
    return 0;
}
