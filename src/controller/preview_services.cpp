/*
 * Assembles AppServices for the design-time copy from a fixed microphone list, a log that writes
 * nothing and the preview archive services, and leaves every other service at its default.
 */
#include "controller/preview_services.h"

#include <memory>
#include <optional>
#include <utility>

#include "controller/preview_archive.h"

namespace quorel {
namespace {

// Microphones from a fixed list; the first is the default. Nothing ever changes.
class PreviewMicrophones final : public InputDeviceSource {
  public:
    explicit PreviewMicrophones(std::vector<InputDevice> devices) : devices_(std::move(devices)) {}

    Expected<std::vector<InputDevice>, std::string> inputDevices() override { return devices_; }
    Expected<std::optional<std::string>, std::string> defaultInputUid() override {
        // No devices means no default, returned as a successful empty optional rather than as an
        // error.
        if (devices_.empty()) return std::optional<std::string>();
        return std::optional<std::string>(devices_.front().uid);
    }
    // The handler is dropped, so device changes are never reported.
    void setChangeHandler(ChangeHandler) override {}

  private:
    std::vector<InputDevice> devices_;
};

// A log without a file: every line is accepted and nothing is written.
AppLogger& quietLog() {
    // Built once on first use and shared by every caller.
    static AppLogger log(std::nullopt, 0);
    return log;
}

}  // namespace

AppServices previewServices(MainLoop& loop, PreviewServiceOptions options) {
    AppServices services;
    services.loop = &loop;
    services.logger = &quietLog();
    services.devices = std::make_unique<PreviewMicrophones>(std::move(options.microphones));
    ArchiveLink::Services archive =
        previewArchiveServices(options.hasAPIKey, std::move(options.projects));
    // previewArchiveServices sets neither the upload worker factory nor the key member, so these
    // carry the default values of ArchiveLink::Services.
    services.makeUploadWorker = std::move(archive.makeUploadWorker);
    services.apiKey = std::move(archive.apiKey);
    services.syncConfig = std::move(archive.syncConfig);
    services.projectTransport = std::move(archive.projectTransport);
    return services;
}

}  // namespace quorel
