#include "whisper/recognition_parameters.h"

#include <algorithm>

namespace quorel {

int recognitionThreads(unsigned hardwareThreads) {
    return static_cast<int>(std::clamp(hardwareThreads, 1U, 4U));
}

whisper_full_params recognitionParameters(const char* prompt, int threads) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.max_tokens = 40;
    // 512 of the model's 1500 audio positions cover about 10 s, far more than a command, at about
    // a third of the encoder's cost.
    params.audio_ctx = 512;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature = 0.0F;
    params.temperature_inc = 0.0F;
    params.language = "lt";
    params.detect_language = false;
    params.initial_prompt = prompt;
    return params;
}

}  // namespace quorel
