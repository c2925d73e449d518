#pragma once

// What the uploader's tests share: a notifier that keeps what was posted and a record of the
// uploader's callbacks.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/notification/notifier.h"
#include "core/upload/archive_uploader.h"

namespace quorel::testing {

// Keeps every notification; used on the owner's thread only.
class RecordingNotifier final : public Notifier {
  public:
    struct Post {
        std::string title;
        std::optional<std::string> body;
        Tone tone;
        bool operator==(const Post&) const = default;
    };

    void post(const std::string& title, const std::optional<std::string>& body,
              Tone tone) override {
        posts.push_back({title, body, tone});
    }
    void show(const NotificationRequest& request) override { shown.push_back(request); }
    void withdraw(const std::string& identifier) override { withdrawn.push_back(identifier); }
    void setResponseHandler(ResponseHandler) override {}

    std::vector<Post> posts;
    std::vector<NotificationRequest> shown;
    std::vector<std::string> withdrawn;
};

// What the uploader called back with, in order.
struct UploaderCalls {
    std::vector<bool> attention;
    std::vector<std::pair<std::string, std::string>> completed;
    std::vector<std::optional<std::string>> problems;
    int summaryChanges = 0;

    void watch(ArchiveUploader& uploader) {
        uploader.onAttentionChange = [this](bool value) { attention.push_back(value); };
        uploader.onUploadCompleted = [this](const std::string& id, const std::string& title) {
            completed.emplace_back(id, title);
        };
        uploader.onProblemChange = [this](const std::optional<std::string>& problem) {
            problems.push_back(problem);
        };
        uploader.onSummariesChanged = [this] { ++summaryChanges; };
    }
};

}  // namespace quorel::testing
