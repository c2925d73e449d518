/*
 * Reads the sound server's stream list from the source and folds the streams into one entry per
 * process. Each process's application is then named through the identity resolver, which is built
 * over the process table. snapshotProcesses records in lastError_ why a reading failed. readingOf
 * does the folding without touching any state, so it also works on a list that was already read.
 */
#include "meeting_monitor/audio_process_reader.h"

#include <algorithm>

#include "core/meeting_detection/meeting_catalog.h"

namespace quorel {

// resolver_ is built from *processes_; this works only because processes_ is declared before
// resolver_. The resolver asks the meeting catalogue which identities it knows.
AudioProcessReader::AudioProcessReader(std::unique_ptr<AudioProcessSource> source,
                                       std::unique_ptr<ProcessTable> processes, std::int32_t ownPID)
    : source_(std::move(source)),
      processes_(std::move(processes)),
      resolver_(*processes_,
                [](std::string_view identity) { return MeetingCatalog::isKnownAppID(identity); }),
      ownPID_(ownPID) {}

std::optional<AudioProcessReading> AudioProcessReader::snapshotProcesses() {
    auto streams = source_->readStreams();
    if (!streams) {
        lastError_ = streams.error();
        return std::nullopt;
    }
    auto reading = readingOf(*streams);
    // A list with no readable stream still sets an error text; a successful reading clears it.
    lastError_ = reading ? "" : "no stream could be read";
    return reading;
}

std::optional<AudioProcessReading> AudioProcessReader::readingOf(
    const std::vector<AudioStream>& streams) const {
    struct Process {
        std::int32_t pid;
        bool input = false;
        bool output = false;
        std::vector<std::string> reported;
    };
    std::vector<Process> active;
    std::size_t readable = 0;
    std::size_t unresolved = 0;
    for (const auto& stream : streams) {
        // Streams without a pid, with a pid below 1, or of this process count as neither readable
        // nor unresolved.
        if (!stream.pid || *stream.pid < 1 || *stream.pid == ownPID_) continue;
        if (!stream.running) {
            ++unresolved;
            continue;
        }
        ++readable;
        // Idle streams still count as readable, so a list of idle streams gives an empty reading
        // rather than none.
        if (!*stream.running) continue;
        auto process = std::find_if(active.begin(), active.end(),
                                    [&](const Process& p) { return p.pid == *stream.pid; });
        if (process == active.end()) {
            // Processes keep the order of their first running stream.
            active.push_back({*stream.pid, false, false, {}});
            process = active.end() - 1;
        }
        (stream.direction == AudioStream::Direction::capture ? process->input : process->output) =
            true;
        for (const auto& identity : stream.reportedIdentities) {
            if (std::find(process->reported.begin(), process->reported.end(), identity) ==
                process->reported.end()) {
                process->reported.push_back(identity);
            }
        }
    }
    // E.g. 2 unresolved and 0 readable give none; 2 unresolved and 1 idle give an empty reading
    // flagged hadUnresolvedReadErrors.
    if (readable == 0 && unresolved > 0) return std::nullopt;

    AudioProcessReading reading;
    reading.hadUnresolvedReadErrors = unresolved > 0;
    for (const auto& process : active) {
        std::string identity = resolveOwningIdentity(process.pid, process.reported);
        // Processes whose application cannot be named are dropped from the reading.
        if (identity.empty()) continue;
        reading.processes.push_back({process.pid, std::move(identity), process.input,
                                     process.output, processes_->executablePath(process.pid)});
    }
    return reading;
}

std::string AudioProcessReader::resolveOwningIdentity(
    std::int32_t pid, const std::vector<std::string>& reported) const {
    return resolver_.resolve(pid, reported);
}

}  // namespace quorel
