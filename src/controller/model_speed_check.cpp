/*
 * Decides which models still need a figure, measures them on a background task and merges the
 * results into a record that can be kept in a file. check runs on the loop. It works out the
 * wanted models and starts one task at a time, and the task posts its Result back through a weak
 * handle. finished merges that result, remembers failures, writes the file and calls check again
 * with the latest wishes. The loop of checks stops once nothing is wanted and the machine has been
 * confirmed. Failed models are not asked for again, so this also ends.
 */
#include "controller/model_speed_check.h"

#include <utility>

#include "controller/model_speed_advice.h"

namespace quorel {

ModelSpeedCheck::ModelSpeedCheck(MainLoop& loop, ModelSpeedMeter* meter,
                                 std::optional<std::filesystem::path> file,
                                 std::function<void()> changed)
    : loop_(loop),
      meter_(meter),
      file_(std::move(file)),
      changed_(std::move(changed)),
      self_(std::make_shared<ModelSpeedCheck*>(this)) {
    // Without a file the record starts empty.
    if (file_) record_ = ModelSpeedRecord::read(*file_);
}

ModelSpeedCheck::~ModelSpeedCheck() {
    // Waits for a running task before the weak handle goes, so it cannot post into a dead object.
    tasks_.stopAndWait();
    self_.reset();
}

void ModelSpeedCheck::show(std::map<VoiceModel, std::int64_t> figures) {
    record_.milliseconds = std::move(figures);
    // Marks the figures as this machine's, so check never starts a task only to confirm the
    // machine.
    machineChecked_ = true;
}

std::vector<VoiceModel> ModelSpeedCheck::wanted(VoiceModel chosen) const {
    const auto& figures = record_.milliseconds;
    if (isBuiltIn(chosen)) return {};
    const auto figure = figures.find(chosen);
    // No figure yet: measure the chosen model, unless it already failed.
    if (figure == figures.end())
        return failed_.contains(chosen) ? std::vector<VoiceModel>{}
                                        : std::vector<VoiceModel>{chosen};
    if (figure->second <= ModelSpeedAdvice::kLimitMilliseconds) return {};
    // Too slow: how long the quicker downloadable models would take, for the offers.
    std::vector<VoiceModel> others;
    bool after = false;
    // Only models after the chosen one in allVoiceModels order are asked for, and only
    // downloadable ones without a figure or a failure.
    for (const VoiceModel model : allVoiceModels) {
        if (model == chosen) {
            after = true;
        } else if (after && !isBuiltIn(model) && !figures.contains(model) &&
                   !failed_.contains(model)) {
            others.push_back(model);
        }
    }
    return others;
}

void ModelSpeedCheck::check(bool listening, VoiceModel chosen) {
    // Stored even when returning early, so finished's re-check follows the latest call.
    listening_ = listening;
    chosen_ = chosen;
    if (!meter_ || measuring_ || !listening || isBuiltIn(chosen)) return;
    std::vector<VoiceModel> models = wanted(chosen);
    // The first check also learns whether the kept figures are this machine's.
    if (models.empty() && machineChecked_) return;

    ModelSpeedMeter* meter = meter_;
    std::weak_ptr<ModelSpeedCheck*> weak = self_;
    MainLoop& loop = loop_;
    const bool started =
        tasks_.run([meter, models, kept = record_.machine, weak, &loop](std::stop_token cancel) {
            Result result{meter->machine(), models, {}};
            // Figures kept for another machine are dropped before anything is measured: what to
            // measure is decided again without them.
            if (result.machine != kept) result.requested.clear();
            for (const VoiceModel model : result.requested) {
                if (const auto milliseconds = meter->millisecondsPerCommand(model, cancel))
                    result.milliseconds[model] = *milliseconds;
            }
            // A cancelled task posts nothing.
            if (cancel.stop_requested()) return;
            loop.post([weak, result = std::move(result)] {
                if (auto self = weak.lock()) (*self)->finished(result);
            });
        });
    // When the task could not be started, measuring_ stays false and nobody is told.
    if (!started) return;
    measuring_ = true;
    changed_();
}

void ModelSpeedCheck::finished(const Result& result) {
    // Cleared first so the re-check at the end can start a new task.
    measuring_ = false;
    const bool otherMachine = result.machine != record_.machine;
    if (otherMachine) record_ = ModelSpeedRecord{result.machine, {}};
    machineChecked_ = true;
    for (const auto& [model, milliseconds] : result.milliseconds)
        record_.milliseconds[model] = milliseconds;
    // A model that could not be measured is not tried again until the program starts anew.
    for (const VoiceModel model : result.requested) {
        if (!result.milliseconds.contains(model)) failed_.insert(model);
    }
    // The file is written only when the machine changed or new figures came in.
    if (file_ && (otherMachine || !result.milliseconds.empty())) record_.write(*file_);
    changed_();
    check(listening_, chosen_);
}

}  // namespace quorel
