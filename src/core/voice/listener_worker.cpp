/*
 * Runs the voice listener's work on two serial queues. Samples from feed() are segmented on one
 * queue, with the far end's echo removed once far-end audio has arrived. Each finished utterance
 * passes the backlog limit in recognise() and then goes to the other queue. There it is
 * transcribed, its text goes to the joiner, and any command is delivered. Model loads and releases
 * are queued on the recognition queue too, so they never overlap a transcription. Every stage
 * checks the generation under lock_ and drops work of a generation that is no longer active.
 */
#include "core/voice/listener_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorel {

namespace {

// printf-style formatting of one short debug line.
template <class... Args>
std::string formatted(const char* format, Args... args) {
    char text[128];
    // snprintf cuts anything past 127 characters and always ends the text, so the result holds at
    // most 127 characters.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

bool ListenerWorker::debugRequested(const char* value) {
    // Only the exact text "1" counts; "true", "01" and an empty value do not, and null is tested
    // before strcmp is reached.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

ListenerWorker::ListenerWorker(SpeechRecognizerLoader& loader, Deliver deliver, bool debug,
                               std::ostream& debugStream, EchoCanceller::Factory echoCanceller)
    : loader_(loader),
      deliver_(std::move(deliver)),
      echoCanceller_(std::move(echoCanceller)),
      debug_(debug),
      debugStream_(debugStream) {}

ListenerWorker::~ListenerWorker() = default;

void ListenerWorker::begin(std::uint64_t generation) {
    // The generation is switched first, under the lock, so tasks already queued for the old one
    // skip their work. The resets below run after those tasks on each queue.
    setActiveGeneration(generation);
    segmentQueue_.async([this] { resetSegmentation(); });
    // The joiner belongs to the recognition queue, so it is reset there rather than on the
    // caller's thread.
    recognitionQueue_.async([this] { joiner_ = WakeJoiner(); });
}

void ListenerWorker::setActiveGeneration(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    activeGeneration_ = generation;
}

std::uint64_t ListenerWorker::activeGeneration() const {
    std::lock_guard guard(lock_);
    return activeGeneration_;
}

bool ListenerWorker::isActive(std::uint64_t generation) const {
    std::lock_guard guard(lock_);
    return generation == activeGeneration_;
}

void ListenerWorker::feed(std::vector<float> samples, std::uint64_t hostNanos,
                          std::uint64_t generation) {
    segmentQueue_.async([this, samples = std::move(samples), hostNanos, generation] {
        segment(samples, hostNanos, generation);
    });
}

void ListenerWorker::feedFarEnd(std::vector<float> samples, std::uint64_t hostNanos,
                                std::uint64_t generation) {
    // Without a factory the far end is dropped before queuing; echo_ then stays empty and
    // segment() passes the microphone on unchanged.
    if (!echoCanceller_) return;
    segmentQueue_.async([this, samples = std::move(samples), hostNanos, generation] {
        if (!isActive(generation)) return;
        // Made on the first far-end block of a generation; resetSegmentation and resetSegmenter
        // clear it again.
        if (!echo_) echo_.emplace(echoCanceller_());
        if (debug_)
            for (const float sample : samples)
                debugFarEndPeak_ = std::max(debugFarEndPeak_, std::fabs(sample));
        echo_->addFarEnd(samples, hostNanos);
    });
}

// The segmentation queue.
void ListenerWorker::resetSegmentation() {
    // The debug peaks are cleared too, so the first level line of a generation covers only its own
    // samples.
    segmenter_.reset();
    echo_.reset();
    debugPeak_ = 0.0F;
    debugMicrophonePeak_ = 0.0F;
    debugFarEndPeak_ = 0.0F;
    debugSamples_ = 0;
}

// The segmentation queue.
void ListenerWorker::segment(const std::vector<float>& samples, std::uint64_t hostNanos,
                             std::uint64_t generation) {
    if (!isActive(generation)) return;
    if (!echo_) {
        segmentHeard(samples, hostNanos, generation);
        return;
    }
    if (debug_)
        for (const float sample : samples)
            debugMicrophonePeak_ = std::max(debugMicrophonePeak_, std::fabs(sample));
    // Only a non-empty piece is segmented, at the piece's own start time rather than hostNanos.
    const EchoRemoval::Piece heard = echo_->addMicrophone(samples, hostNanos);
    if (!heard.samples.empty()) segmentHeard(heard.samples, heard.hostNanos, generation);
}

// The segmentation queue: what the listener hears, the echo removed.
void ListenerWorker::segmentHeard(std::span<const float> samples, std::uint64_t hostNanos,
                                  std::uint64_t generation) {
    if (debug_) measureInput(samples);
    for (SpeechSegmenter::Utterance& utterance : segmenter_.feed(samples, hostNanos)) {
        if (debug_) {
            // Example: 24000 samples at 16000 Hz print as "utterance 1.50 s".
            const double seconds = static_cast<double>(utterance.samples.size()) /
                                   static_cast<double>(SpeechSegmenter::sampleRate);
            writeDebug(formatted("[voice] utterance %.2f s\n", seconds));
        }
        recognise(std::move(utterance), generation);
    }
}

// The segmentation queue: the input's peak level every two seconds, to see whether the microphone
// hears anything at all; with the echo removed, also the microphone's own peak and the far end's.
void ListenerWorker::measureInput(std::span<const float> heard) {
    for (const float sample : heard) debugPeak_ = std::max(debugPeak_, std::fabs(sample));
    debugSamples_ += heard.size();
    // 32000 samples at 16 kHz give one line about every two seconds of heard audio; the counters
    // restart after each line.
    if (debugSamples_ < debugLevelSamples) return;
    const auto dbfs = [](float peak) {
        // The peak is floored at 1e-6, so silence prints -120.0 dBFS instead of minus infinity; a
        // peak of 1.0 prints 0.0.
        return 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-6));
    };
    if (echo_) {
        writeDebug(formatted(
            "[voice] input peak %.1f dBFS (microphone %.1f dBFS, system audio %.1f dBFS)\n",
            dbfs(debugPeak_), dbfs(debugMicrophonePeak_), dbfs(debugFarEndPeak_)));
    } else {
        writeDebug(formatted("[voice] input peak %.1f dBFS\n", dbfs(debugPeak_)));
    }
    debugPeak_ = 0.0F;
    debugMicrophonePeak_ = 0.0F;
    debugFarEndPeak_ = 0.0F;
    debugSamples_ = 0;
}

void ListenerWorker::recognise(SpeechSegmenter::Utterance utterance, std::uint64_t generation) {
    {
        std::lock_guard guard(lock_);
        // The count covers waiting and running recognitions: with maxBacklog 2, a third utterance
        // arriving while one runs and one waits is dropped here, never queued.
        if (backlog_ >= maxBacklog) return;
        ++backlog_;
    }
    recognitionQueue_.async([this, utterance = std::move(utterance), generation] {
        runRecognition(utterance, generation);
        // Decremented after runRecognition returns, early returns included, so a stale or unloaded
        // skip frees its slot too. lock_ is taken only after the transcription.
        std::lock_guard guard(lock_);
        --backlog_;
    });
}

// The recognition queue.
void ListenerWorker::runRecognition(const SpeechSegmenter::Utterance& utterance,
                                    std::uint64_t generation) {
    // A stale generation or no loaded model drops the utterance untranscribed.
    if (!isActive(generation) || !recognizer_) return;
    ProjectCatalog catalog;
    {
        std::lock_guard guard(lock_);
        // Copied under the lock, so setCatalog can replace catalog_ while the recogniser and
        // joiner use this copy.
        catalog = catalog_;
    }
    recognizer_->useProjects(catalog);
    const Transcription result = recognizer_->transcribe(utterance.samples, std::nullopt);
    if (result.unsure) {
        if (debug_) {
            writeDebug("[voice] Not sure what you said (" + std::to_string(result.milliseconds) +
                       " ms)\n");
        }
        // The generation is checked again because a start or stop may have happened during the
        // transcription.
        if (isActive(generation) && unsure_) unsure_(utterance.endHostNanos, generation);
        return;
    }
    std::optional<VoiceCommand> command;
    // Example: a noSpeechProbability of 0.7 yields no command and the text never reaches the
    // joiner; 0.3 goes on to it.
    if (result.noSpeechProbability < noSpeechThreshold)
        command = joiner_.handle(result.text, utterance.endHostNanos, catalog);
    if (debug_) {
        const std::string outcome =
            command ? "command " + std::string(command->name()) : std::string("no command");
        writeDebug("[voice] " + outcome + " in " + std::to_string(result.milliseconds) + " ms\n");
    }
    if (command && isActive(generation) && deliver_)
        deliver_(*command, utterance.endHostNanos, generation);
}

void ListenerWorker::loadModel(VoiceModel model, std::filesystem::path modelFile, LoadDone done) {
    // Queued behind waiting recognitions, so the recogniser is never swapped during a
    // transcription.
    recognitionQueue_.async([this, model, modelFile = std::move(modelFile),
                             done = std::move(done)] { load(model, modelFile, done); });
}

// The recognition queue.
void ListenerWorker::load(VoiceModel model, const std::filesystem::path& modelFile,
                          const LoadDone& done) {
    bool loaded = false;
    {
        std::lock_guard guard(lock_);
        loaded = loadedModel_ == model;
    }
    // The same model already loaded reports success without reloading.
    if (loaded && recognizer_) {
        if (done) done(std::nullopt);
        return;
    }
    // The old recogniser goes first: two models at once may not fit in memory.
    recognizer_.reset();
    {
        std::lock_guard guard(lock_);
        // Cleared before loading, so loadedModel() reports nothing while the loader runs or after
        // it fails.
        loadedModel_.reset();
    }
    auto recognizer = loader_.load(model, modelFile);
    if (!recognizer) {
        // After a failure no recogniser remains, and utterances are dropped in runRecognition
        // until a later load succeeds.
        if (done) done(recognizer.error());
        return;
    }
    recognizer_ = std::move(recognizer).value();
    {
        std::lock_guard guard(lock_);
        // Set only once recognizer_ holds the new recogniser.
        loadedModel_ = model;
    }
    if (done) done(std::nullopt);
}

void ListenerWorker::releaseModel() {
    recognitionQueue_.async([this] {
        recognizer_.reset();
        std::lock_guard guard(lock_);
        loadedModel_.reset();
    });
}

void ListenerWorker::releaseModelAndWait() {
    // Waits behind every earlier task on the recognition queue, queued recognitions and loads
    // included.
    recognitionQueue_.sync([this] {
        recognizer_.reset();
        std::lock_guard guard(lock_);
        loadedModel_.reset();
    });
}

std::optional<VoiceModel> ListenerWorker::loadedModel() const {
    std::lock_guard guard(lock_);
    return loadedModel_;
}

void ListenerWorker::resetSegmenter() {
    // Unlike begin(), this keeps the generation, the joiner and the debug peaks.
    segmentQueue_.async([this] {
        segmenter_.reset();
        echo_.reset();
    });
}

void ListenerWorker::setCatalog(ProjectCatalog catalog) {
    std::lock_guard guard(lock_);
    catalog_ = std::move(catalog);
}

void ListenerWorker::waitUntilSegmented() {
    // An empty synchronous task returns once every earlier task on the queue has run.
    segmentQueue_.sync([] {});
}

void ListenerWorker::waitUntilIdle() {
    // Segmentation drains first because it can still queue recognitions, which the second wait
    // then covers.
    waitUntilSegmented();
    recognitionQueue_.sync([] {});
}

void ListenerWorker::writeDebug(const std::string& line) {
    // Both queues write here; the mutex keeps lines whole, and each flush makes a line appear at
    // once.
    std::lock_guard guard(debugMutex_);
    debugStream_ << line << std::flush;
}

}  // namespace quorel
