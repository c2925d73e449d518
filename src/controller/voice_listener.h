#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/models/model_store.h"
#include "core/projects/project_catalog.h"
#include "core/settings/voice_model.h"
#include "core/util/main_loop.h"
#include "core/voice/listener_worker.h"
#include "core/voice/speech_recognizer_loader.h"
#include "core/voice/voice_command.h"
#include "core/voice/voice_input.h"
#include "core/voice/voice_listener_state.h"

namespace quorel {

// Listens for voice commands while the controller wants it to: keeps the microphone open, has the
// selected speech model loaded and hands every recognised command, with the host time at which
// its speech ended, to `onCommand`. Its state tells the user what it is doing: off, the model is
// not installed, loading, listening, or why the microphone is not listening.
//
// Every start and stop begins a new generation; audio, recognitions, model loads and commands of
// an earlier generation are dropped, so that nothing said before a stop or a restart is acted on
// after it. When the audio configuration changes and the microphone no longer runs, listening is
// started again 0.7 s later with what the controller last asked for. A microphone that is there
// but did not start (a sound server slow to link the stream, one that did not answer) is tried
// again after 2 s, then after 4, 8, 16 and 32 s; after that, and for a missing microphone, the
// next change of the devices starts it again. The tries are few because opening the microphone
// can hold the loop for up to the input's time-out when the sound server does not answer.
//
// Lives on the main loop's thread: every call, and both callbacks, are on it.
class VoiceListener {
  public:
    using CommandHandler = std::function<void(const VoiceCommand&, std::uint64_t endNanos)>;
    using StateHandler = std::function<void(const VoiceListenerState&)>;
    using UnsureHandler = std::function<void(std::uint64_t endNanos)>;

    // How long after a change of the audio configuration the microphone is opened again.
    static constexpr std::chrono::milliseconds restartDelay{700};
    // How long after a microphone that did not start it is first tried again (the wait doubles
    // with each try), and how many times.
    static constexpr std::chrono::milliseconds firstStartRetryDelay{2000};
    static constexpr int startRetries = 5;

    // With `debug` (QUOREL_VOICE_DEBUG=1) the worker writes its progress lines to `errors`. With
    // `echoCanceller` the listener also hears the default output and removes its echo from the
    // microphone, so that a command spoken by the far end of a call on the speakers is not
    // taken for the user's.
    VoiceListener(MainLoop& loop, ModelStore& models, SpeechRecognizerLoader& loader,
                  VoiceInput& input, bool debug, std::ostream& errors,
                  EchoCanceller::Factory echoCanceller = {});
    // Stops listening; waits for a running recognition to finish.
    ~VoiceListener();
    VoiceListener(const VoiceListener&) = delete;
    VoiceListener& operator=(const VoiceListener&) = delete;

    // Begins (or begins again) listening on the microphone `micUid` (the sound server's node
    // name; absent: the default input) with the speech model `model`.
    void start(std::optional<std::string> micUid, VoiceModel model);
    // Switches listening off: the microphone is closed, the model released, the state is off.
    void stop();
    // At the application's end: closes the microphone and releases the model before returning
    // (after a running recognition).
    void shutdown();

    // The projects the user may name in commands.
    void setCatalog(ProjectCatalog catalog);

    const VoiceListenerState& state() const { return state_; }

    // Receives every accepted command.
    CommandHandler onCommand;
    // Receives every change of the state.
    StateHandler onStateChange;
    // Receives every utterance the recogniser took for a command without telling which one.
    UnsureHandler onUnsure;

  private:
    struct Wanted {
        std::optional<std::string> micUid;
        VoiceModel model;
    };

    void setState(VoiceListenerState state);
    void nextGeneration();
    void startEngine(const std::optional<std::string>& micUid, std::uint64_t generation);
    void stopEngine();
    void scheduleRestart();
    void scheduleStartRetry(std::uint64_t generation);
    void modelLoaded(std::uint64_t generation, const std::optional<std::string>& failure);
    void deliver(const VoiceCommand& command, std::uint64_t endNanos, std::uint64_t generation);
    void deliverUnsure(std::uint64_t endNanos, std::uint64_t generation);
    // Runs `work` on the main loop unless the listener is gone by then.
    void postToLoop(std::function<void(VoiceListener&)> work);

    MainLoop& loop_;
    ModelStore& models_;
    VoiceInput& input_;
    VoiceListenerState state_ = VoiceListenerState::off();
    std::optional<Wanted> wanted_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<VoiceInput::Session> engine_;
    std::unique_ptr<MainLoop::Scheduled> restartWork_;
    int startRetriesMade_ = 0;
    // Work posted to the loop holds the listener weakly: it reaches the listener only while
    // `self_` lives, which ends at the start of its destruction (on the main thread). Other
    // threads only copy `weakSelf_`, which never changes.
    std::shared_ptr<VoiceListener*> self_;
    const std::weak_ptr<VoiceListener*> weakSelf_;
    ListenerWorker worker_;
};

}  // namespace quorel
