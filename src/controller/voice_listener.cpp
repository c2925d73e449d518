/*
 * Keeps speech listening on the loop's thread. It opens the microphone through the voice input,
 * feeds samples to a worker that recognises commands, and passes results to onCommand or onUnsure.
 * Each start, stop and shutdown bumps generation_ and tells the worker. Every callback carries the
 * generation it was made for and is dropped once stale, so an earlier start's results never reach
 * the owner. Work from other threads arrives only through postToLoop, which holds the listener
 * weakly. A failed start of the input is retried with a doubling delay, and a configuration change
 * restarts the input after restartDelay.
 */
#include "controller/voice_listener.h"

#include <utility>
#include <vector>

namespace quorel {

VoiceListener::VoiceListener(MainLoop& loop, ModelStore& models, SpeechRecognizerLoader& loader,
                             VoiceInput& input, bool debug, std::ostream& errors,
                             EchoCanceller::Factory echoCanceller)
    : loop_(loop),
      models_(models),
      input_(input),
      self_(std::make_shared<VoiceListener*>(this)),
      weakSelf_(self_),
      worker_(
          loader,
          [this](const VoiceCommand& command, std::uint64_t endNanos, std::uint64_t generation) {
              // The worker calls this on its own thread, so the command is posted to the loop with
              // its generation.
              postToLoop([command, endNanos, generation](VoiceListener& listener) {
                  listener.deliver(command, endNanos, generation);
              });
          },
          debug, errors, std::move(echoCanceller)) {
    worker_.setUnsureHandler([this](std::uint64_t endNanos, std::uint64_t generation) {
        postToLoop([endNanos, generation](VoiceListener& listener) {
            listener.deliverUnsure(endNanos, generation);
        });
    });
}

VoiceListener::~VoiceListener() {
    // Nothing posted reaches this listener any more, not even while the worker ends below.
    self_.reset();
    // Waits for the worker to release the model before the members go.
    shutdown();
}

// Runs the work on the loop only if the listener still exists by then.
void VoiceListener::postToLoop(std::function<void(VoiceListener&)> work) {
    loop_.post([weak = weakSelf_, work = std::move(work)] {
        if (const auto self = weak.lock()) work(**self);
    });
}

void VoiceListener::setState(VoiceListenerState state) {
    if (state == state_) return;
    state_ = std::move(state);
    if (onStateChange) onStateChange(state_);
}

void VoiceListener::nextGeneration() {
    ++generation_;
    worker_.setActiveGeneration(generation_);
}

// The wanted microphone and model are saved first so that retries and restarts can start again,
// and each start gets a fresh set of retries.
void VoiceListener::start(std::optional<std::string> micUid, VoiceModel model) {
    wanted_ = Wanted{micUid, model};
    startRetriesMade_ = 0;
    // The new generation makes anything still in flight from the previous start stale before the
    // engine stops.
    nextGeneration();
    stopEngine();
    if (!models_.isInstalled(model)) {
        setState(VoiceListenerState::modelMissing());
        return;
    }
    const std::optional<std::filesystem::path> modelFile = models_.modelPath(model);
    if (!modelFile) {
        setState(VoiceListenerState::modelMissing());
        return;
    }
    // Loading is shown only when the worker holds a different model.
    if (worker_.loadedModel() != model) setState(VoiceListenerState::loading());
    const std::uint64_t generation = generation_;
    worker_.loadModel(model, *modelFile,
                      [this, generation](const std::optional<std::string>& failure) {
                          postToLoop([generation, failure](VoiceListener& listener) {
                              listener.modelLoaded(generation, failure);
                          });
                      });
}

void VoiceListener::modelLoaded(std::uint64_t generation,
                                const std::optional<std::string>& failure) {
    // Drops a load that belongs to an earlier start or that finishes after stop.
    if (generation != generation_ || !wanted_) return;
    if (failure) {
        setState(VoiceListenerState::micUnavailable("Speech model failed to load: " + *failure));
        return;
    }
    startEngine(wanted_->micUid, generation);
}

void VoiceListener::startEngine(const std::optional<std::string>& micUid,
                                std::uint64_t generation) {
    stopEngine();
    worker_.begin(generation);
    VoiceInput::Handlers handlers;
    // The input's thread: the samples only go into the worker's queue.
    handlers.samples = [this, generation](std::span<const float> samples, std::uint64_t nanos) {
        // Copies the samples, tagged with this generation, into the worker's queue.
        worker_.feed(std::vector<float>(samples.begin(), samples.end()), nanos, generation);
    };
    // The far-end sound is fed only when the worker removes echo.
    if (worker_.removesEcho()) {
        handlers.farEnd = [this, generation](std::span<const float> samples, std::uint64_t nanos) {
            worker_.feedFarEnd(std::vector<float>(samples.begin(), samples.end()), nanos,
                               generation);
        };
    }
    // Arrives on the input's thread; after posting, only the current generation schedules a
    // restart.
    handlers.configurationChanged = [this, generation] {
        postToLoop([generation](VoiceListener& listener) {
            if (generation == listener.generation_) listener.scheduleRestart();
        });
    };
    auto opened = input_.open(micUid, std::move(handlers));
    if (!opened) {
        setState(VoiceListenerState::micUnavailable(opened.error().message()));
        // Only startFailed errors are retried.
        if (opened.error().kind == VoiceInputFailure::Kind::startFailed)
            scheduleStartRetry(generation);
        return;
    }
    engine_ = std::move(opened).value();
    setState(VoiceListenerState::listening());
}

// Cancels any scheduled restart or retry, closes the input and clears the worker's segmenter.
void VoiceListener::stopEngine() {
    restartWork_.reset();
    engine_.reset();
    worker_.resetSegmenter();
}

void VoiceListener::scheduleRestart() {
    restartWork_ = loop_.after(restartDelay, [this] {
        // Starts again only when the input is not running and listening is still wanted; start
        // takes a new generation.
        if ((!engine_ || !engine_->running()) && wanted_) {
            const Wanted wanted = *wanted_;
            start(wanted.micUid, wanted.model);
        }
    });
}

void VoiceListener::scheduleStartRetry(std::uint64_t generation) {
    if (startRetriesMade_ >= startRetries) return;
    // The delay doubles with each retry: after 0, 1 and 2 earlier retries it waits
    // firstStartRetryDelay times 1, 2 and 4. A retry is skipped if a newer start or stop came in,
    // or if an engine is already open.
    restartWork_ = loop_.after(firstStartRetryDelay * (1 << startRetriesMade_), [this, generation] {
        if (generation == generation_ && wanted_ && !engine_)
            startEngine(wanted_->micUid, generation);
    });
    ++startRetriesMade_;
}

// Unlike shutdown, stop does not wait for the model to be released, and it reports the off state.
void VoiceListener::stop() {
    wanted_.reset();
    nextGeneration();
    stopEngine();
    worker_.releaseModel();
    setState(VoiceListenerState::off());
}

void VoiceListener::shutdown() {
    wanted_.reset();
    nextGeneration();
    stopEngine();
    worker_.releaseModelAndWait();
}

void VoiceListener::setCatalog(ProjectCatalog catalog) {
    worker_.setCatalog(std::move(catalog));
}

void VoiceListener::deliver(const VoiceCommand& command, std::uint64_t endNanos,
                            std::uint64_t generation) {
    // Commands pass only while listening in the current generation.
    if (generation != generation_ || state_ != VoiceListenerState::listening()) return;
    if (onCommand) onCommand(command, endNanos);
}

void VoiceListener::deliverUnsure(std::uint64_t endNanos, std::uint64_t generation) {
    if (generation != generation_ || state_ != VoiceListenerState::listening()) return;
    if (onUnsure) onUnsure(endNanos);
}

}  // namespace quorel
