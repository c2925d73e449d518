#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/settings/voice_model.h"
#include "core/util/background_tasks.h"
#include "core/util/main_loop.h"
#include "core/voice/model_speed_meter.h"
#include "core/voice/model_speed_record.h"

namespace quorel {

// How long the speech models take per command on this machine, each measured once (off the loop's
// thread, by the ModelSpeedMeter it is given) and kept in a file: the chosen model when voice
// commands are on, and when it is over ModelSpeedAdvice's limit, the quicker downloadable models
// too, so the panel can say how long they take. Figures measured on other CPU code or with other
// threads are measured again.
//
// Runs on the loop's thread; `changed` is called there when the figures or `measuring` change.
class ModelSpeedCheck {
  public:
    // Without a meter nothing is measured; without a file the figures last as long as the object.
    ModelSpeedCheck(MainLoop& loop, ModelSpeedMeter* meter,
                    std::optional<std::filesystem::path> file, std::function<void()> changed);
    // Stops a measurement in progress and waits for it.
    ~ModelSpeedCheck();
    ModelSpeedCheck(const ModelSpeedCheck&) = delete;
    ModelSpeedCheck& operator=(const ModelSpeedCheck&) = delete;

    // Starts measuring what is still unknown for `chosen` while listening; the latest call's
    // wishes are followed once a measurement in progress ends.
    void check(bool listening, VoiceModel chosen);

    const std::map<VoiceModel, std::int64_t>& figures() const { return record_.milliseconds; }
    bool measuring() const { return measuring_; }

    // Sets the figures without measuring or telling (a design-time copy).
    void show(std::map<VoiceModel, std::int64_t> figures);

  private:
    struct Result {
        std::string machine;
        std::vector<VoiceModel> requested;
        std::map<VoiceModel, std::int64_t> milliseconds;
    };

    // The models to measure now for `chosen`.
    std::vector<VoiceModel> wanted(VoiceModel chosen) const;
    void finished(const Result& result);

    MainLoop& loop_;
    ModelSpeedMeter* meter_;
    std::optional<std::filesystem::path> file_;
    std::function<void()> changed_;
    ModelSpeedRecord record_;
    // Whether the kept figures were found to belong to this machine.
    bool machineChecked_ = false;
    // Models whose measurement failed.
    std::set<VoiceModel> failed_;
    bool measuring_ = false;
    bool listening_ = false;
    VoiceModel chosen_ = VoiceModel::turbo;
    std::shared_ptr<ModelSpeedCheck*> self_;
    // Destroyed first: stops and waits for a measurement.
    BackgroundTasks tasks_;
};

}  // namespace quorel
