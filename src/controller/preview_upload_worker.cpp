/*
 * Supplies a factory for upload runners that replay fixed summaries. When started, each runner
 * reports every preview upload's summary in list order and then the sending value. It ignores
 * every later command.
 */
#include "controller/preview_upload_worker.h"

#include <memory>
#include <utility>

#include "core/upload/upload_runner.h"

namespace quorel {
namespace {

class PreviewUploadWorker final : public UploadRunner {
  public:
    PreviewUploadWorker(std::vector<PreviewUpload> uploads, std::optional<std::string> sending,
                        UploadCallbacks callbacks)
        : uploads_(std::move(uploads)),
          sending_(std::move(sending)),
          callbacks_(std::move(callbacks)) {}

    void start() override {
        // Unset callbacks are skipped rather than called.
        for (const PreviewUpload& upload : uploads_) {
            if (callbacks_.onSummary) callbacks_.onSummary(upload.id, upload.title, upload.summary);
        }
        // An empty sending_ is passed through as well.
        if (callbacks_.onSending) callbacks_.onSending(sending_);
    }
    void stop() override {}
    void kick() override {}
    void keyChanged() override {}
    void retryAll() override {}

  private:
    const std::vector<PreviewUpload> uploads_;
    const std::optional<std::string> sending_;
    const UploadCallbacks callbacks_;
};

}  // namespace

ArchiveUploader::WorkerFactory previewUploadWorkers(std::vector<PreviewUpload> uploads,
                                                    std::optional<std::string> sending) {
    return [uploads = std::move(uploads), sending = std::move(sending)](
               const std::string&, UploadWorker::Config,
               UploadWorker::Callbacks callbacks) -> std::unique_ptr<UploadRunner> {
        // The string and config arguments are ignored. The uploads and sending are copied into
        // each runner, so the factory can be called any number of times.
        return std::make_unique<PreviewUploadWorker>(uploads, sending, std::move(callbacks));
    };
}

}  // namespace quorel
