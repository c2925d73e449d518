#include "core/voice/speech_segmenter.h"

#include <algorithm>
#include <cmath>

namespace quorel {

namespace {

constexpr float kInitialNoiseDb = -60.0f;
// Levels below this do not pull the noise floor any lower: digital silence (−120 dB) would
// otherwise make the faintest hiss count as speech.
constexpr float kLowestNoiseDb = -90.0f;
// A frame is loud this far above the noise floor, and never below the absolute threshold.
constexpr double kLoudAboveNoiseDb = 12.0;
constexpr double kLoudThresholdDb = -50.0;
// Consecutive loud frames that start an utterance (60 ms).
constexpr int kOnsetFrames = 2;
// Consecutive quiet frames that end an utterance (600 ms).
constexpr int kEndSilenceFrames = 20;
// Loud frames an utterance needs to be handed on (240 ms); shorter ones are clicks and knocks.
constexpr int kMinSpeechFrames = 8;
constexpr std::size_t kMaxUtteranceSamples =
    static_cast<std::size_t>(SpeechSegmenter::sampleRate) * SpeechSegmenter::maxSeconds;
// While loud, the floor is lifted every this many loud frames towards the eleventh lowest level
// of the window.
constexpr int kQuantileEveryFrames = 10;
constexpr std::size_t kQuantileIndex = 10;
constexpr std::uint64_t kNanosPerSample = 1'000'000'000ULL / SpeechSegmenter::sampleRate;
static_assert(kNanosPerSample * SpeechSegmenter::sampleRate == 1'000'000'000ULL,
              "sample times are whole nanoseconds");

double levelDb(std::span<const float, SpeechSegmenter::frameLength> frame) {
    double sum = 0;
    for (float s : frame) sum += static_cast<double>(s) * s;
    return 10.0 * std::log10(std::max(sum / static_cast<double>(frame.size()), 1e-12));
}

}  // namespace

SpeechSegmenter::SpeechSegmenter() {
    reset();
}

void SpeechSegmenter::reset() {
    pending_.clear();
    pendingStartNanos_ = 0;
    preRollHead_ = 0;
    preRollCount_ = 0;
    current_.clear();
    inSpeech_ = false;
    speechRun_ = 0;
    speechFrames_ = 0;
    silenceRun_ = 0;
    lastSpeechEndNanos_ = 0;
    noiseDb_ = kInitialNoiseDb;
    energyWindowCount_ = 0;
    energyWindowCursor_ = 0;
    framesSinceQuantileUpdate_ = 0;
}

std::vector<SpeechSegmenter::Utterance> SpeechSegmenter::feed(std::span<const float> samples,
                                                              std::uint64_t hostNanos) {
    if (pending_.empty()) pendingStartNanos_ = hostNanos;
    pending_.insert(pending_.end(), samples.begin(), samples.end());

    std::vector<Utterance> out;
    std::size_t analysed = 0;
    while (pending_.size() - analysed >= frameLength) {
        std::span<const float, frameLength> frame(pending_.data() + analysed, frameLength);
        analysed += frameLength;
        analyse(frame, pendingStartNanos_ + analysed * kNanosPerSample, out);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(analysed));
    pendingStartNanos_ += analysed * kNanosPerSample;
    return out;
}

void SpeechSegmenter::analyse(std::span<const float, frameLength> frame, std::uint64_t endNanos,
                              std::vector<Utterance>& out) {
    const double db = levelDb(frame);
    const float clampedDb = std::max(static_cast<float>(db), kLowestNoiseDb);
    recordLevel(clampedDb);

    const bool loud =
        db > std::max(static_cast<double>(noiseDb_) + kLoudAboveNoiseDb, kLoudThresholdDb);

    if (!loud) {
        noiseDb_ = 0.95f * noiseDb_ + 0.05f * clampedDb;
        framesSinceQuantileUpdate_ = 0;
    } else if (energyWindowCount_ == kEnergyWindowFrames) {
        // A long loud stretch is either speech or a noise that has become the background; the
        // low quantile of the last ten seconds tells them apart.
        if (++framesSinceQuantileUpdate_ >= kQuantileEveryFrames) {
            framesSinceQuantileUpdate_ = 0;
            const float quantile = lowQuantileOfWindow();
            if (noiseDb_ < quantile) noiseDb_ = 0.65f * noiseDb_ + 0.35f * quantile;
        }
    }

    if (inSpeech_) {
        current_.insert(current_.end(), frame.begin(), frame.end());
        if (loud) {
            ++speechFrames_;
            silenceRun_ = 0;
            lastSpeechEndNanos_ = endNanos;
        } else if (++silenceRun_ >= kEndSilenceFrames) {
            finishUtterance(out);
            inSpeech_ = false;
            return;
        }
        if (current_.size() >= kMaxUtteranceSamples) {
            // The speaker has not paused for eight seconds: hand on what we have and go on
            // collecting if the speech continues.
            finishUtterance(out);
            inSpeech_ = loud;
        }
        return;
    }

    pushPreRoll(frame);
    if (!loud) {
        speechRun_ = 0;
        return;
    }
    if (++speechRun_ < kOnsetFrames) return;

    inSpeech_ = true;
    current_.clear();
    for (std::size_t i = 0; i < preRollCount_; ++i) {
        const Frame& f = preRoll_[(preRollHead_ + i) % kPreRollFrames];
        current_.insert(current_.end(), f.begin(), f.end());
    }
    preRollHead_ = 0;
    preRollCount_ = 0;
    speechFrames_ = speechRun_;
    silenceRun_ = 0;
    lastSpeechEndNanos_ = endNanos;
}

void SpeechSegmenter::finishUtterance(std::vector<Utterance>& out) {
    if (speechFrames_ >= kMinSpeechFrames) {
        out.push_back({std::move(current_), lastSpeechEndNanos_});
    }
    current_ = {};
    speechFrames_ = 0;
    silenceRun_ = 0;
    speechRun_ = 0;
}

void SpeechSegmenter::recordLevel(float clampedDb) {
    if (energyWindowCount_ < kEnergyWindowFrames) {
        energyWindow_[energyWindowCount_++] = clampedDb;
        return;
    }
    energyWindow_[energyWindowCursor_] = clampedDb;
    energyWindowCursor_ = (energyWindowCursor_ + 1) % kEnergyWindowFrames;
}

float SpeechSegmenter::lowQuantileOfWindow() {
    const auto begin = sortedLevels_.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(energyWindowCount_);
    std::copy_n(energyWindow_.begin(), energyWindowCount_, begin);
    std::sort(begin, end);
    return sortedLevels_[std::min(kQuantileIndex, energyWindowCount_ - 1)];
}

void SpeechSegmenter::pushPreRoll(std::span<const float, frameLength> frame) {
    if (preRollCount_ < kPreRollFrames) {
        std::copy(frame.begin(), frame.end(),
                  preRoll_[(preRollHead_ + preRollCount_) % kPreRollFrames].begin());
        ++preRollCount_;
        return;
    }
    // Full: the new frame replaces the oldest, which makes the next one the oldest.
    std::copy(frame.begin(), frame.end(), preRoll_[preRollHead_].begin());
    preRollHead_ = (preRollHead_ + 1) % kPreRollFrames;
}

}  // namespace quorel
