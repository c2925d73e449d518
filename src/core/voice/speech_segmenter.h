#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorel {

// Cuts a 16 kHz mono sample stream into utterances for the speech recogniser: stretches of sound
// that rise clearly above an adaptive noise floor, with a little audio before the onset (the
// pre-roll) and ending after 600 ms of quiet. Speech longer than eight seconds is cut into pieces
// so that the recogniser never waits for the speaker to pause.
//
// The stream is analysed in frames of 30 ms. A frame is loud when its level is 12 dB above the
// noise floor (and above −50 dB). The floor follows quiet frames slowly; while the room stays
// loud it is lifted towards a low quantile of the recent frame levels, so that a steady noise
// (a fan, a running call) becomes background instead of one endless utterance.
//
// A plain value without a clock of its own: the caller passes the host time of each block of
// samples. Not thread-safe; it runs on the listener's segmentation queue, never on the audio
// thread. Feeding allocates (the returned utterances and the collected samples).
class SpeechSegmenter {
  public:
    static constexpr int sampleRate = 16000;
    // The longest utterance; longer speech is cut into pieces of this length.
    static constexpr int maxSeconds = 8;
    // Samples in one frame of analysis (30 ms).
    static constexpr std::size_t frameLength = 480;

    // One stretch of speech, the pre-roll included.
    struct Utterance {
        std::vector<float> samples;
        // Host time (ns) at which the last loud frame of the utterance ended: the moment the
        // speaker stopped, not the moment the pause was long enough to close the utterance.
        std::uint64_t endHostNanos = 0;

        bool operator==(const Utterance&) const = default;
    };

    SpeechSegmenter();

    // Adds samples whose first one was captured at `hostNanos` and returns the utterances they
    // completed, in order (usually none, sometimes one). When samples of an earlier call are
    // still waiting for a whole frame, the new ones continue them and `hostNanos` is not used.
    std::vector<Utterance> feed(std::span<const float> samples, std::uint64_t hostNanos);

    // Forgets everything: pending samples, the utterance being collected and the noise floor.
    void reset();

    // The adaptive noise floor in dB.
    float currentNoiseDb() const { return noiseDb_; }
    // Whether an utterance is being collected.
    bool inSpeech() const { return inSpeech_; }
    // Samples received but not yet analysed (always fewer than one frame after `feed`).
    std::size_t pendingSampleCount() const { return pending_.size(); }
    // Host time (ns) of the first pending sample.
    std::uint64_t pendingStartNanos() const { return pendingStartNanos_; }

  private:
    static constexpr std::size_t kEnergyWindowFrames = 350;
    static constexpr std::size_t kPreRollFrames = 12;
    using Frame = std::array<float, frameLength>;

    // Analyses one frame that ended at `endNanos`; adds a finished utterance to `out`.
    void analyse(std::span<const float, frameLength> frame, std::uint64_t endNanos,
                 std::vector<Utterance>& out);
    void recordLevel(float clampedDb);
    float lowQuantileOfWindow();
    void pushPreRoll(std::span<const float, frameLength> frame);
    // Hands out the collected utterance if it had enough loud frames, and starts a new one.
    void finishUtterance(std::vector<Utterance>& out);

    std::vector<float> pending_;
    std::uint64_t pendingStartNanos_ = 0;
    // The most recent frames while not in speech: a ring of up to 12 frames, oldest at
    // `preRollHead_`.
    std::array<Frame, kPreRollFrames> preRoll_{};
    std::size_t preRollHead_ = 0;
    std::size_t preRollCount_ = 0;
    std::vector<float> current_;
    bool inSpeech_ = false;
    int speechRun_ = 0;
    int speechFrames_ = 0;
    int silenceRun_ = 0;
    std::uint64_t lastSpeechEndNanos_ = 0;
    float noiseDb_ = -60.0f;
    // Recent clamped frame levels: filled up to 350 values, then overwritten at the cursor.
    std::array<float, kEnergyWindowFrames> energyWindow_{};
    std::size_t energyWindowCount_ = 0;
    std::size_t energyWindowCursor_ = 0;
    int framesSinceQuantileUpdate_ = 0;
    // Scratch space for sorting the levels, kept so that the sort does not allocate.
    std::array<float, kEnergyWindowFrames> sortedLevels_{};
};

}  // namespace quorel
