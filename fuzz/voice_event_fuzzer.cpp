// Feeds arbitrary bytes to the voice event log: the first line to the line decoder, whose every
// decoded event must survive an encode/decode round trip unchanged, and the whole input, as the
// log file, to the log's reader, which must return exactly the lines that decode.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/voice/voice_event.h"
#include "core/voice/voice_event_log.h"

#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path& logFile() {
    static const TemporaryFolder folder("quorel-voice-event-fuzz");
    static const fs::path file = folder.path / "voice-events.jsonl";
    return file;
}

void checkLine(std::string_view line) {
    const auto decoded = quorel::VoiceEvent::decode(line);
    if (!decoded) return;
    const std::string encoded = decoded->encode();
    if (encoded.find('\n') != std::string::npos) std::abort();
    const auto again = quorel::VoiceEvent::decode(encoded);
    if (!again || !(*again == *decoded)) std::abort();
    if (again->encode() != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLine(text.substr(0, text.find('\n')));

    {
        std::ofstream out(logFile(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) std::abort();
    }
    const auto events = quorel::VoiceEventLog(logFile()).readAll();
    if (!events) std::abort();
    std::size_t expected = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto line = text.substr(at, end - at);
        if (!line.empty()) {
            const auto decoded = quorel::VoiceEvent::decode(line);
            if (decoded) {
                if (expected >= events->size() || !((*events)[expected] == *decoded)) std::abort();
                ++expected;
            }
        }
        at = end + 1;
    }
    if (expected != events->size()) std::abort();
    return 0;
}
