#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/models/model_catalog.h"
#include "core/models/model_download_progress.h"
#include "core/models/model_download_transport.h"
#include "core/models/model_store_failure.h"
#include "core/settings/voice_model.h"
#include "core/storage/store_error.h"
#include "core/util/expected.h"

namespace quorel {

// The speech models on disk: `<data home>/Quorel/Models/<file name>`, and their download.
//
// A model file under its own name is always a complete, verified file. A download goes into
// "<file name>.part" beside it and is renamed into place only after its size and SHA-256 match
// the catalogue, replacing an installed file atomically. An interrupted download (no answer, a
// dropped connection, an error status, a write failure) keeps its part, and the next download
// asks for the rest of it with a range request; a server that answers the range with the whole
// file (200) starts the part again from zero. A part that cannot be right (longer than the
// model, the wrong range, a complete file with the wrong digest) is removed, so that a bad part
// never blocks the next attempt. The part is locked while it is written, so a second download of
// the same model at the same time (another process) is refused instead of mixing into it.
class ModelStore {
  public:
    using ProgressCallback = std::function<void(const ModelDownloadProgress&)>;

    // The folder of the repository that publishes the whisper.cpp ggml models; the file name
    // follows it directly.
    static constexpr std::string_view kPublishedBaseAddress =
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

    // `dataHome` is the per-user data folder ($XDG_DATA_HOME); absent when there is none.
    ModelStore(std::optional<std::filesystem::path> dataHome, ModelCatalog catalog,
               ModelDownloadTransport& transport,
               std::string baseAddress = std::string(kPublishedBaseAddress));

    // The base address to use: `override` (QUOREL_MODEL_BASE_URL) when set and not empty, else
    // the published one.
    static std::string baseAddress(const char* override);

    // "<data home>/Quorel/Models", created with intermediate folders on every call.
    Expected<std::filesystem::path, std::string> directory() const;

    // Whether the model's file is in the folder with the catalogue's exact size. The digest was
    // checked before the file was moved there.
    bool isInstalled(VoiceModel model) const;

    // The file the recogniser loads for the model: the models folder plus the model's file name;
    // an empty path for a built-in model; absent when there is no models folder.
    std::optional<std::filesystem::path> modelPath(VoiceModel model) const;

    // The base address followed directly by the model's file name.
    std::string remoteAddress(VoiceModel model) const;

    const ModelCatalog& catalog() const { return catalog_; }

    // Downloads (or resumes) the model and installs it once verified. Blocks until done; progress
    // is reported on the calling thread as the file grows. Absent on success.
    std::optional<ModelStoreFailure> download(VoiceModel model, const ProgressCallback& progress,
                                              const std::stop_token& cancel = {});

    // The file's SHA-256 as 64 lower-case hexadecimal digits, read in 8 MiB chunks.
    static Expected<std::string, StoreError> sha256(const std::filesystem::path& file);

    // Where an unfinished download of `fileName` waits in `folder`.
    static std::filesystem::path partialPath(const std::filesystem::path& folder,
                                             std::string_view fileName);

  private:
    std::optional<std::filesystem::path> dataHome_;
    ModelCatalog catalog_;
    ModelDownloadTransport& transport_;
    std::string baseAddress_;
};

}  // namespace quorel
