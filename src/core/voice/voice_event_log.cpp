/*
 * Stores voice events in an append-only JSON-lines file. defaultURL picks and creates the folder,
 * and append encodes one event and adds it with a single appending write. readAll splits the whole
 * file on line feeds and decodes each line, so what append writes is what readAll reads back.
 */
#include "core/voice/voice_event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/storage/private_files.h"
#include "core/util/file_bytes.h"

namespace quorel {

Expected<std::filesystem::path, std::string> VoiceEventLog::defaultURL(
    const std::optional<std::filesystem::path>& dataHome) {
    if (!dataHome) return std::string("no data folder ($XDG_DATA_HOME or $HOME) is known");
    const std::filesystem::path folder = *dataHome / "Quorel" / "Voice";
    const std::error_code error = PrivateFiles::createFolders(folder);
    if (error) return "cannot create " + folder.string() + ": " + error.message();
    return folder / "voice-events.jsonl";
}

std::optional<StoreError> VoiceEventLog::append(const VoiceEvent& event) const {
    // The folders are made again on each append, so the log is recreated if its folder was removed
    // in the meantime.
    const std::error_code error = PrivateFiles::createFolders(url_.parent_path());
    if (error) return StoreError{"create folder", error.value()};
    const std::string line = event.encode() + "\n";
    // O_APPEND puts every write at the end as the file is then, so a line added by hand in the
    // meantime is not overwritten.
    const int fd = PrivateFiles::openFile(url_, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return StoreError{"open", errno};
    if (!FileBytes::writeAll(fd, line)) {
        // errno is saved before close, which may overwrite it.
        const int code = errno;
        ::close(fd);
        return StoreError{"write", code};
    }
    // The line is written; a failure to close changes nothing for the reader.
    ::close(fd);
    return std::nullopt;
}

Expected<std::vector<VoiceEvent>, StoreError> VoiceEventLog::readAll() const {
    std::vector<VoiceEvent> events;
    std::error_code error;
    // A missing file is an empty log, not an error; only a failure to check counts.
    if (!std::filesystem::exists(url_, error)) {
        if (error) return StoreError{"open", error.value()};
        return events;
    }
    auto bytes = FileBytes::read(url_);
    if (!bytes) return bytes.error();
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A final line without a line feed is still read; npos empties the rest and ends the loop
        // after it.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        // A line that fails to decode is dropped, so one bad hand-written line does not hide the
        // rest.
        if (auto event = VoiceEvent::decode(line)) events.push_back(std::move(event.value()));
    }
    return events;
}

}  // namespace quorel
