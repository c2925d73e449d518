#pragma once

#include <whisper.h>

namespace quorel {

// How many threads one recognition uses: up to four, fewer on a machine with fewer cores (more
// threads than cores only wait on each other), and at least one. `hardwareThreads` is what
// std::thread::hardware_concurrency() reports (0 when unknown).
int recognitionThreads(unsigned hardwareThreads);

// The decoding parameters for one short Lithuanian utterance: greedy, one segment of at most 40
// tokens without timestamps or earlier text, no temperature fallback, a shortened audio context
// (commands are a few seconds long) and nothing printed. `prompt` (may be null) is the initial
// prompt; it must outlive the recognition.
whisper_full_params recognitionParameters(const char* prompt, int threads);

}  // namespace quorel
