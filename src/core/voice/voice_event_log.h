#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/store_error.h"
#include "core/util/expected.h"
#include "core/voice/voice_event.h"

namespace quorel {

// The voice event log: a file of JSON lines, one VoiceEvent per line in the order of appending,
// each followed by one line feed. It is only ever appended to, never rewritten, so that lines a
// person adds by hand during a trial (missed commands, wrong actions) stay where they were put.
// There is no lock: the program appends from its main thread only.
class VoiceEventLog {
  public:
    explicit VoiceEventLog(std::filesystem::path url) : url_(std::move(url)) {}

    // "<data home>/Quorel/Voice/voice-events.jsonl". Creates the folder that holds it; fails
    // with the reason when there is no data home or the folder cannot be created.
    static Expected<std::filesystem::path, std::string> defaultURL(
        const std::optional<std::filesystem::path>& dataHome);

    const std::filesystem::path& url() const { return url_; }

    // Adds the event as one line at the end of the file, creating the file and its folders when
    // missing. Absent on success; otherwise the failed step.
    std::optional<StoreError> append(const VoiceEvent& event) const;

    // Every event in file order; empty when the file does not exist. Lines that are empty or do
    // not decode are skipped without a message. Fails only when the file cannot be read.
    Expected<std::vector<VoiceEvent>, StoreError> readAll() const;

  private:
    std::filesystem::path url_;
};

}  // namespace quorel
