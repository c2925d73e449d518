/*
 * Fake sound server for tests: the test and the source share one Script through a shared_ptr. Each
 * readStreams locks the Script's mutex, counts the read, and returns a copy of the list, or an
 * error when the list is absent. set and readCount take the same mutex, so a test can change the
 * list or count reads while another thread reads. capturing and playing build streams with id 0
 * for scripts.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meeting_monitor/audio_process_source.h"

namespace quorel::testing {

// A sound server whose stream list the test sets; thread-safe, shared with the test.
class ScriptedAudioSource final : public AudioProcessSource {
  public:
    struct Script {
        std::mutex mutex;
        // Absent: the list cannot be read.
        std::optional<std::vector<AudioStream>> streams = std::vector<AudioStream>();
        int reads = 0;

        void set(std::optional<std::vector<AudioStream>> next) {
            std::lock_guard lock(mutex);
            streams = std::move(next);
        }
        int readCount() {
            std::lock_guard lock(mutex);
            return reads;
        }
    };

    explicit ScriptedAudioSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Expected<std::vector<AudioStream>, std::string> readStreams() override {
        std::lock_guard lock(script_->mutex);
        ++script_->reads;
        // An absent list is returned as an error string, not an empty list.
        if (!script_->streams) return std::string("registry unreachable");
        return *script_->streams;
    }

  private:
    std::shared_ptr<Script> script_;
};

// The id is always 0 and running defaults to true.
inline AudioStream capturing(std::int32_t pid, std::vector<std::string> reported,
                             std::optional<bool> running = true) {
    return {0, AudioStream::Direction::capture, pid, running, std::move(reported)};
}

inline AudioStream playing(std::int32_t pid, std::vector<std::string> reported,
                           std::optional<bool> running = true) {
    return {0, AudioStream::Direction::playback, pid, running, std::move(reported)};
}

}  // namespace quorel::testing
