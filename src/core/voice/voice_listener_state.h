#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quorel {

// What the voice listener is doing, as the user sees it: off, waiting for a speech model that is
// not installed, loading the model, listening, or not listening because of a problem whose
// message is shown. Two states are equal when their cases and messages are.
class VoiceListenerState {
  public:
    enum class Case { micUnavailable, off, modelMissing, loading, listening };

    static VoiceListenerState micUnavailable(std::string message);
    static VoiceListenerState off() { return VoiceListenerState(Case::off); }
    static VoiceListenerState modelMissing() { return VoiceListenerState(Case::modelMissing); }
    static VoiceListenerState loading() { return VoiceListenerState(Case::loading); }
    static VoiceListenerState listening() { return VoiceListenerState(Case::listening); }

    Case kind() const { return case_; }
    // The problem's text for micUnavailable; empty for the other cases.
    const std::string& message() const { return message_; }

    // The state's name in the event log: "off", "model_missing", "loading", "listening",
    // "mic_unavailable".
    std::string_view logName() const;

    bool operator==(const VoiceListenerState&) const = default;

  private:
    explicit VoiceListenerState(Case kind, std::string message = {})
        : case_(kind), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace quorel
