#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/settings/voice_model.h"
#include "core/util/serial_queue.h"
#include "core/voice/echo_canceller.h"
#include "core/voice/echo_removal.h"
#include "core/voice/speech_recognizer.h"
#include "core/voice/speech_recognizer_loader.h"
#include "core/voice/speech_segmenter.h"
#include "core/voice/voice_command.h"
#include "core/voice/wake_joiner.h"

namespace quorel {

// The voice listener's background work: it cuts the microphone's 16 kHz samples into utterances
// on one serial queue and recognises them, one at a time, on another, where the loaded speech
// recogniser lives. Recognised commands go to `deliver` together with the host time at which the
// utterance's speech ended and the generation the audio belonged to; an utterance the recogniser
// took for a command without telling which goes to the unsure handler.
//
// Generations: the listener starts a new generation with every start and stop. Audio, utterances
// and results of any other generation than the active one are dropped, so nothing heard before a
// stop is delivered after it.
//
// Echo: with an echo canceller, the worker also takes what the speakers play (the far end) and
// removes its echo from the microphone before segmenting, on the segmentation queue. Until the far
// end's first samples arrive in a generation, the microphone is segmented as it is.
//
// A recognition can take longer than the speech it recognises. At most `maxBacklog` utterances
// wait or are being recognised; a further one is dropped instead of queued, so the listener never
// answers a command long after it was said.
//
// Thread-safe. `deliver` and the completion of loadModel() are called on the recognition queue.
// Destruction finishes the queued work (stale generations skip it) and ends both threads.
class ListenerWorker {
  public:
    using Deliver = std::function<void(const VoiceCommand& command, std::uint64_t endNanos,
                                       std::uint64_t generation)>;
    using Unsure = std::function<void(std::uint64_t endNanos, std::uint64_t generation)>;
    // Absent on success, else the failure's text.
    using LoadDone = std::function<void(const std::optional<std::string>& failure)>;

    // Utterances waiting or being recognised, at most.
    static constexpr int maxBacklog = 2;
    // A recognition at least this sure that nothing was said yields no command.
    static constexpr float noSpeechThreshold = 0.6F;
    // How many samples the debug output's input level covers (2 s).
    static constexpr std::size_t debugLevelSamples = 32000;

    // Whether the value of QUOREL_VOICE_DEBUG (null when unset) asks for the debug lines: "1"
    // exactly.
    static bool debugRequested(const char* value);

    // With `debug`, progress lines ("[voice] …") are written to `debugStream`.
    // Without `echoCanceller`, what the speakers play is ignored.
    ListenerWorker(SpeechRecognizerLoader& loader, Deliver deliver, bool debug,
                   std::ostream& debugStream, EchoCanceller::Factory echoCanceller = {});
    ~ListenerWorker();
    ListenerWorker(const ListenerWorker&) = delete;
    ListenerWorker& operator=(const ListenerWorker&) = delete;

    // Receives the utterances the recogniser was not sure about, on the recognition queue. Set
    // before the first feed().
    void setUnsureHandler(Unsure unsure) { unsure_ = std::move(unsure); }

    // Makes `generation` the active one and starts it afresh: an empty segmenter, no wake word
    // waiting for its command.
    void begin(std::uint64_t generation);
    // Makes `generation` the active one without touching the queues (a stop).
    void setActiveGeneration(std::uint64_t generation);
    std::uint64_t activeGeneration() const;

    // Hands over samples whose first one was captured at `hostNanos`; returns at once. Samples of
    // a generation that is not the active one are dropped.
    void feed(std::vector<float> samples, std::uint64_t hostNanos, std::uint64_t generation);
    // Hands over what the speakers played, for removing its echo from the microphone; the same
    // rules as feed(). Ignored without an echo canceller.
    void feedFarEnd(std::vector<float> samples, std::uint64_t hostNanos, std::uint64_t generation);
    // Whether feedFarEnd() is used.
    bool removesEcho() const { return static_cast<bool>(echoCanceller_); }

    // Loads the recogniser for `model` from `modelFile` on the recognition queue, unless it is
    // loaded already; then calls `done` there.
    void loadModel(VoiceModel model, std::filesystem::path modelFile, LoadDone done);
    // Drops the recogniser on the recognition queue; returns at once.
    void releaseModel();
    // Drops the recogniser and returns when that is done (after a running recognition).
    void releaseModelAndWait();
    // The model whose recogniser is loaded.
    std::optional<VoiceModel> loadedModel() const;

    // Forgets the samples and the utterance being collected.
    void resetSegmenter();

    // The projects the user may name in commands.
    void setCatalog(ProjectCatalog catalog);

    // Returns once everything handed over so far has been segmented.
    void waitUntilSegmented();
    // Returns once everything handed over so far has been segmented and recognised.
    void waitUntilIdle();

  private:
    void segment(const std::vector<float>& samples, std::uint64_t hostNanos,
                 std::uint64_t generation);
    void segmentHeard(std::span<const float> samples, std::uint64_t hostNanos,
                      std::uint64_t generation);
    void measureInput(std::span<const float> heard);
    void resetSegmentation();
    void recognise(SpeechSegmenter::Utterance utterance, std::uint64_t generation);
    void runRecognition(const SpeechSegmenter::Utterance& utterance, std::uint64_t generation);
    void load(VoiceModel model, const std::filesystem::path& modelFile, const LoadDone& done);
    bool isActive(std::uint64_t generation) const;
    void writeDebug(const std::string& line);

    SpeechRecognizerLoader& loader_;
    const Deliver deliver_;
    const EchoCanceller::Factory echoCanceller_;
    Unsure unsure_;
    const bool debug_;
    std::ostream& debugStream_;
    std::mutex debugMutex_;

    // Guards catalog_, loadedModel_, backlog_ and activeGeneration_; never held while recognising.
    mutable std::mutex lock_;
    ProjectCatalog catalog_;
    std::optional<VoiceModel> loadedModel_;
    int backlog_ = 0;
    std::uint64_t activeGeneration_ = 0;

    // The segmentation queue's.
    SpeechSegmenter segmenter_;
    // Made when the far end's first samples of a generation arrive.
    std::optional<EchoRemoval> echo_;
    float debugPeak_ = 0.0F;
    // The microphone's own peak, before the echo is removed.
    float debugMicrophonePeak_ = 0.0F;
    float debugFarEndPeak_ = 0.0F;
    std::size_t debugSamples_ = 0;

    // The recognition queue's.
    WakeJoiner joiner_;
    std::unique_ptr<SpeechRecognizer> recognizer_;

    // Declared last: destroyed first, while everything their work uses is still there. The
    // segmentation queue goes before the recognition queue it hands utterances to.
    SerialQueue recognitionQueue_{"voice.recognise"};
    SerialQueue segmentQueue_{"voice.segment"};
};

}  // namespace quorel
