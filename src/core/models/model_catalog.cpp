/*
 * Maps each voice model to its published file and builds the names shown in settings. file() is
 * the single lookup: displayName() takes the size from it, and the built-in model resolves to an
 * empty entry.
 */
#include "core/models/model_catalog.h"

#include <cmath>
#include <utility>

namespace quorel {

ModelCatalog::ModelCatalog(ModelFile turbo, ModelFile small)
    : turbo_(std::move(turbo)), small_(std::move(small)) {}

ModelCatalog ModelCatalog::published() {
    // Each entry holds the file name, the exact size in bytes and the SHA-256 digest that
    // ModelStore checks a download against.
    return ModelCatalog({"ggml-large-v3-turbo-q5_0.bin", 574041195,
                         "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"},
                        {"ggml-small-q5_1.bin", 190085487,
                         "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb"});
}

std::string ModelCatalog::displayName(VoiceModel model) const {
    const auto sized = [this, model](const char* name) {
        // Rounded to the nearest whole megabyte, so 574041195 bytes is 574.04 and shows as 574.
        // The " MB)" appended below closes the parenthesis opened inside each name.
        const auto megabytes = std::llround(static_cast<double>(file(model).size) / 1e6);
        std::string text = name;
        text += ", ";
        text += std::to_string(megabytes);
        text += " MB)";
        return text;
    };
    switch (model) {
        case VoiceModel::turbo:
            return sized("Accurate (large-v3-turbo");
        case VoiceModel::small:
            return sized("Fast (small");
        case VoiceModel::basic:
            return "Built-in (commands only, no download)";
    }
    return "";
}

const ModelFile& ModelCatalog::file(VoiceModel model) const {
    static const ModelFile none{};
    switch (model) {
        case VoiceModel::turbo:
            return turbo_;
        case VoiceModel::small:
            return small_;
        case VoiceModel::basic:
            return none;
    }
    return none;
}

}  // namespace quorel
