#pragma once

#include "core/models/model_file.h"
#include "core/settings/voice_model.h"

namespace quorel {

// Which file each speech model is. The program uses the published table; tests give their own
// small files so that the whole download path runs without the real models.
class ModelCatalog {
  public:
    ModelCatalog(ModelFile turbo, ModelFile small);

    // The whisper.cpp ggml files as the model repository publishes them.
    static ModelCatalog published();

    // The downloaded file of a whisper model; the built-in model has none (its entry is empty).
    const ModelFile& file(VoiceModel model) const;

    // The model's name in the settings, with the size of its file in whole megabytes (10^6
    // bytes, as the download's progress counts them): "Accurate (large-v3-turbo, 574 MB)",
    // "Fast (small, 190 MB)", "Built-in (commands only, no download)".
    std::string displayName(VoiceModel model) const;

  private:
    ModelFile turbo_;
    ModelFile small_;
};

}  // namespace quorel
