#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/voice/speech_recognizer.h"
#include "core/voice/speech_recognizer_loader.h"

namespace quorel::testing {

// What a scripted recogniser answers and what it was given; shared between the test and the
// recognisers its loader hands out. Thread-safe.
class RecognizerScript {
  public:
    // The answers, one per utterance in order; an empty transcription once they run out.
    void answer(Transcription transcription) {
        std::lock_guard guard(mutex_);
        answers_.push_back(std::move(transcription));
    }

    // From now on every recognition waits until release().
    void hold() {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits (at most 5 s) until `count` recognitions have begun.
    bool waitForStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return heard_.size() >= count; });
    }

    std::vector<std::vector<float>> heard() const {
        std::lock_guard guard(mutex_);
        return heard_;
    }
    // The number of projects of the catalogue each recognition was given.
    std::vector<std::size_t> projectCounts() const {
        std::lock_guard guard(mutex_);
        return projectCounts_;
    }

    Transcription transcribe(std::span<const float> samples, std::size_t projectCount) {
        std::unique_lock lock(mutex_);
        heard_.emplace_back(samples.begin(), samples.end());
        projectCounts_.push_back(projectCount);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        if (answers_.empty()) return {};
        Transcription answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Transcription> answers_;
    bool held_ = false;
    std::vector<std::vector<float>> heard_;
    std::vector<std::size_t> projectCounts_;
};

class ScriptedRecognizer final : public SpeechRecognizer {
  public:
    explicit ScriptedRecognizer(std::shared_ptr<RecognizerScript> script)
        : script_(std::move(script)) {}

    Transcription transcribe(std::span<const float> samples,
                             const std::optional<std::string>& prompt) override {
        (void)prompt;
        return script_->transcribe(samples, projects_);
    }
    void useProjects(const ProjectCatalog& catalog) override {
        projects_ = catalog.projects().size();
    }

  private:
    std::shared_ptr<RecognizerScript> script_;
    std::size_t projects_ = 0;
};

// Hands out scripted recognisers, or fails with a given text. Records every request.
class ScriptedLoader final : public SpeechRecognizerLoader {
  public:
    struct Request {
        VoiceModel model;
        std::filesystem::path file;
    };

    explicit ScriptedLoader(std::shared_ptr<RecognizerScript> script)
        : script_(std::move(script)) {}

    Expected<std::unique_ptr<SpeechRecognizer>, std::string> load(
        VoiceModel model, const std::filesystem::path& modelFile) override {
        std::unique_lock lock(mutex_);
        requests_.push_back({model, modelFile});
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        if (failure_) return *failure_;
        return std::unique_ptr<SpeechRecognizer>(std::make_unique<ScriptedRecognizer>(script_));
    }

    void fail(std::optional<std::string> failure) {
        std::lock_guard guard(mutex_);
        failure_ = std::move(failure);
    }
    // While held, every load waits until release().
    void hold() {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    bool waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return requests_.size() >= count; });
    }
    std::vector<Request> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }

  private:
    std::shared_ptr<RecognizerScript> script_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> failure_;
    bool held_ = false;
    std::vector<Request> requests_;
};

}  // namespace quorel::testing
