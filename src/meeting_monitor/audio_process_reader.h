#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/sound_server_kind.h"
#include "meeting_monitor/audio_process_reading.h"
#include "meeting_monitor/audio_process_source.h"
#include "meeting_monitor/audio_stream.h"
#include "meeting_monitor/process_identity_resolver.h"
#include "meeting_monitor/process_table.h"

namespace quorel {

// Turns the sound server's streams into the processes that use audio: streams are merged per
// pid, counted only while they run, and each process is attributed to its application. Streams
// without a pid and those of this process are left out. Holds no state between readings.
class AudioProcessReader {
  public:
    AudioProcessReader(std::unique_ptr<AudioProcessSource> source,
                       std::unique_ptr<ProcessTable> processes, std::int32_t ownPID);

    // The system's reader: the given sound server's streams and /proc, for this process.
    static std::unique_ptr<AudioProcessReader> system(
        SoundServerKind server = SoundServerKind::pipewire);

    // Absent when the list could not be read at all (the source failed, or every stream was
    // unreadable); an empty reading when nothing plays or records.
    std::optional<AudioProcessReading> snapshotProcesses();

    // The merge on its own, for a list already read.
    std::optional<AudioProcessReading> readingOf(const std::vector<AudioStream>& streams) const;

    // The application identifier for `pid` (possibly empty); the meeting catalogue decides which
    // identifiers it knows.
    std::string resolveOwningIdentity(std::int32_t pid,
                                      const std::vector<std::string>& reported) const;

    std::int32_t ownPID() const { return ownPID_; }
    // Why the last reading was absent; empty after a successful one.
    const std::string& lastError() const { return lastError_; }

  private:
    std::unique_ptr<AudioProcessSource> source_;
    std::unique_ptr<ProcessTable> processes_;
    ProcessIdentityResolver resolver_;
    std::int32_t ownPID_;
    std::string lastError_;
};

}  // namespace quorel
