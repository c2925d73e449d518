#pragma once

#include <array>
#include <optional>

#include "core/voice/voice_command.h"

struct ps_decoder_s;

namespace quorel {

// How likely each kind of command (start, stop, assign) is in the utterance a command grammar
// search has just decoded, read from the search's word lattice: the posterior probability of the
// paths whose command phrase is of that kind. Every path of the command grammar holds one
// command, at the link from the wake word (or the silence after it) to the phrase's first word.
class CommandOdds {
  public:
    // The odds of the decoder's last utterance; absent when the decoder has no word lattice.
    static std::optional<CommandOdds> ofLastUtterance(ps_decoder_s* decoder);

    // The natural log of the posterior probability of the paths of `kind`; absent when no path
    // holds that kind.
    std::optional<double> logProbability(VoiceCommand::Kind kind) const;

    // How far `kind` leads the likeliest other kind, in natural log units per frame over
    // `frames`: infinite when no other kind is on any path, minus infinity when `kind` is on
    // none.
    double leadPerFrame(VoiceCommand::Kind kind, int frames) const;

  private:
    std::array<std::optional<double>, 3> logProbabilities_;
};

}  // namespace quorel
