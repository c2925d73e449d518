#pragma once

#include <iosfwd>

#include "core/models/model_store.h"
#include "core/settings/voice_model.h"

namespace quorel {

// The command-line mode --download-model: downloads one speech model on a background thread while
// the calling thread waits, shows the progress (a bar on a terminal, plain lines elsewhere), then
// prints "✓ <file> downloaded and verified" or "✗ <why>". Exit code 0 when the model is installed
// afterwards, 1 otherwise.
class ModelDownloadCommand {
  public:
    static int run(ModelStore& store, VoiceModel model, std::ostream& out, bool terminal);

    // run() with the program's store: the published models in $XDG_DATA_HOME/Quorel/Models, from
    // QUOREL_MODEL_BASE_URL when set, over HTTPS trusting QUOREL_CA_FILE besides the system's
    // certificates; the progress bar when standard output is a terminal.
    static int runProgram(VoiceModel model);
};

}  // namespace quorel
