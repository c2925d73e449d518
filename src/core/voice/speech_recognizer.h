#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/projects/project_catalog.h"
#include "core/voice/transcription.h"

namespace quorel {

// One loaded speech recogniser. It turns an utterance of 16 kHz mono float samples into text.
// Used from one thread at a time (the listener's recognition queue, or a test mode's loop).
class SpeechRecognizer {
  public:
    virtual ~SpeechRecognizer() = default;

    // Recognises `samples`; `prompt`, when present, is text the recogniser may take as context.
    // A failure inside the recogniser yields empty text.
    virtual Transcription transcribe(std::span<const float> samples,
                                     const std::optional<std::string>& prompt) = 0;

    // The projects the user may name. A recogniser with a fixed vocabulary rebuilds it from the
    // catalogue when it differs from the one it has; a free-text recogniser ignores it.
    virtual void useProjects(const ProjectCatalog& catalog) { (void)catalog; }
};

}  // namespace quorel
