#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/archive_synth_arguments.h"
#include "core/upload/upload_worker.h"
#include "core/util/expected.h"

namespace quorel {

// The synthetic recording: two tracks of generated tones written exactly as a live recording
// leaves them (segments, manifest saved after every finished segment), without audio hardware.
//
// Microphone (mono): 0.5 s of 440 Hz, then 0.5 s of silence, every second.
// System (stereo): silent while the microphone sounds, otherwise 660 Hz left and 880 Hz right.
class ArchiveSynth {
  public:
    // Runs the mode and returns the process's exit code: 0 done (everything confirmed when waiting
    // was asked for), 1 the recording failed, 3 the wait for the uploads timed out.
    static int run(const ArchiveSynthArguments& args);

    // Makes one recording under args.root and returns its folder. `kick` is called after every
    // manifest save that added segments, and after the final save.
    static Expected<std::filesystem::path, std::string> record(const ArchiveSynthArguments& args,
                                                               const std::function<void()>& kick);

    // Fills `frames` frames of both tracks starting at timeline frame `position`: `mono` gets
    // `frames` samples, `stereo` 2 x `frames` interleaved samples. The phase restarts every second.
    static void synthesize(std::int64_t position, std::int64_t frames, float* mono, float* stereo);

    // One line on standard error, "[2026-12-11T20:11:55Z] message", written with a single write.
    static void log(std::string_view message);

  private:
    // The uploader for --server: the key from QUOREL_API_KEY or else the keyring, an extra
    // trusted CA from QUOREL_CA_FILE, NetworkManager's connectivity when it is there.
    static std::unique_ptr<UploadWorker> makeWorker(const ArchiveSynthArguments& args);
    // Polls the worker every second; done after two idle answers in a row.
    static int waitForUploads(UploadWorker& worker, double timeoutSeconds);
};

}  // namespace quorel
