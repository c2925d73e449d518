/*
 * Finds and loads the speech library's CPU code once per process when that code ships as separate
 * modules. variantsIn lists the libggml-cpu-*.so files beside the ggml library after checking the
 * permissions and ownership of the folder and each file, then opens each module briefly for its
 * score. best picks the highest positive score and loadNamed a named variant. The first load's
 * outcome, success or failure, is kept under a mutex and returned to later calls. Built without
 * GGML_BACKEND_DL, these calls only report kLinkedIn.
 */
#include "whisper/cpu_backend.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

namespace quorel {
namespace {

constexpr std::string_view kPrefix = "libggml-cpu-";
constexpr std::string_view kSuffix = ".so";

// Installed as ggml's log callback to swallow its messages.
void discardLog(ggml_log_level, const char*, void*) {}

// The module file's variant name, or empty when it is no CPU module.
std::string variantName(const std::string& fileName) {
    // At least one character must lie between prefix and suffix, so libggml-cpu-.so gives an empty
    // name, while libggml-cpu-abc.so gives abc.
    if (fileName.size() <= kPrefix.size() + kSuffix.size()) return {};
    if (!fileName.starts_with(kPrefix) || !fileName.ends_with(kSuffix)) return {};
    return fileName.substr(kPrefix.size(), fileName.size() - kPrefix.size() - kSuffix.size());
}

// Why code at `path` must not be loaded, or nothing: it may be changed by its group or anyone, or
// belongs to someone but root and this user.
std::optional<std::string> untrusted(const std::filesystem::path& path) {
    // stat follows symbolic links, so the checks apply to the target. Group or other write
    // permission is tested first, then ownership by anyone but root or the effective user.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return path.string() + " cannot be read";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path.string() + " may be changed by other users";
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return path.string() + " belongs to another user";
    return std::nullopt;
}

// The score the module gives this processor: its ggml_backend_score, or 0 when it has none or does
// not load.
int scoreOf(const std::filesystem::path& file) {
    // RTLD_NOW resolves every symbol at once, so a module with unresolved symbols fails here and
    // scores 0. RTLD_LOCAL keeps its symbols out of the global namespace, and the handle is closed
    // right after asking.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return 0;
    // What every loadable ggml backend exports beside ggml_backend_init.
    using ScoreFunction = int (*)();
    int score = 0;
    if (auto* scoreFn = reinterpret_cast<ScoreFunction>(dlsym(handle, "ggml_backend_score")))
        score = scoreFn();
    dlclose(handle);
    return score;
}

// The process-wide outcome of the first load; answer stays empty until a load has been attempted.
struct Loaded {
    std::mutex mutex;
    std::optional<Expected<std::string, std::string>> answer;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

// Loads the variant `chosen` picks among those in the library folder.
Expected<std::string, std::string> load(const std::function<std::optional<CpuBackend::Variant>(
                                            const std::vector<CpuBackend::Variant>&)>& chosen) {
    // The modules are looked for in the folder of the library that defines ggml_backend_load.
    const auto folder = CpuBackend::libraryFolder();
    if (!folder) return Unexpected(std::string("The speech library's folder is unknown"));
    auto variants = CpuBackend::variantsIn(*folder);
    if (!variants) return Unexpected(variants.error());
    const auto variant = chosen(*variants);
    if (!variant)
        return Unexpected("No speech library CPU code in " + folder->string() +
                          " runs on this processor");
    // The library's log is the recogniser's: silent unless QUOREL_WHISPER_LOG is set.
    if (std::getenv("QUOREL_WHISPER_LOG") == nullptr) ggml_log_set(discardLog, nullptr);
    // Only the chosen module is loaded through ggml, and its variant name is what the caller gets
    // back.
    if (ggml_backend_load(variant->file.c_str()) == nullptr)
        return Unexpected("Cannot load " + variant->file.string());
    return variant->name;
}

}  // namespace

// A tie keeps the earlier candidate, so with variantsIn's order the alphabetically first of equal
// scores wins. A score of 0 counts as unusable, so a list of zeros gives nothing.
std::optional<CpuBackend::Variant> CpuBackend::best(const std::vector<Variant>& candidates) {
    const Variant* best = nullptr;
    for (const Variant& candidate : candidates) {
        if (candidate.score > 0 && (best == nullptr || candidate.score > best->score))
            best = &candidate;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

Expected<std::vector<CpuBackend::Variant>, std::string> CpuBackend::variantsIn(
    const std::filesystem::path& folder) {
    // One untrusted file fails the whole listing rather than being skipped, so nothing from the
    // folder is offered then.
    if (auto problem = untrusted(folder)) return Unexpected(*problem);
    std::vector<Variant> variants;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = variantName(entry.path().filename().string());
        if (name.empty() || !entry.is_regular_file(error)) continue;
        if (auto problem = untrusted(entry.path())) return Unexpected(*problem);
        variants.push_back({std::move(name), 0, entry.path()});
    }
    if (error) return Unexpected(folder.string() + " cannot be read: " + error.message());
    // Sorted before scoring, so the order and with it best's tie-break do not depend on the order
    // the directory lists its entries.
    std::sort(variants.begin(), variants.end(),
              [](const Variant& a, const Variant& b) { return a.name < b.name; });
    for (Variant& variant : variants) variant.score = scoreOf(variant.file);
    return variants;
}

// dladdr finds the file the ggml_backend_load symbol came from; canonical resolves links, so the
// folder is where that file really lies.
std::optional<std::filesystem::path> CpuBackend::libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::nullopt;
    }
    std::error_code error;
    const auto library = std::filesystem::canonical(info.dli_fname, error);
    if (error) return std::nullopt;
    return library.parent_path();
}

Expected<std::string, std::string> CpuBackend::ensureLoaded() {
#ifndef GGML_BACKEND_DL
    // A library built for one processor has its CPU code linked in.
    return std::string(kLinkedIn);
#endif
    Loaded& state = loaded();
    std::lock_guard lock(state.mutex);
    // Only the first call loads; later calls from any thread get the same kept answer, a failure
    // included.
    if (!state.answer) state.answer = load(&CpuBackend::best);
    return *state.answer;
}

Expected<std::string, std::string> CpuBackend::loadNamed(const std::string& name) {
#ifndef GGML_BACKEND_DL
    if (name != kLinkedIn) return Unexpected("The CPU code is linked in: no " + name);
    return std::string(kLinkedIn);
#endif
    Loaded& state = loaded();
    std::lock_guard lock(state.mutex);
    // One load per process: once any answer is kept, from ensureLoaded or an earlier loadNamed,
    // this refuses. A named variant must also score above 0 to be loaded.
    if (state.answer) return Unexpected(std::string("A CPU variant is loaded already"));
    state.answer = load([&name](const std::vector<Variant>& variants) -> std::optional<Variant> {
        for (const Variant& variant : variants) {
            if (variant.name == name && variant.score > 0) return variant;
        }
        return std::nullopt;
    });
    return *state.answer;
}

std::vector<std::string> CpuBackend::features() {
    std::vector<std::string> names;
    // Reaches the CPU backend's feature list through its proc address. A missing backend or entry
    // point gives an empty list. Only features whose value is "1" are kept, and the list ends at
    // an entry with a null name.
    ggml_backend_reg_t reg = ggml_backend_reg_by_name("CPU");
    if (reg == nullptr) return names;
    auto* get = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
    if (get == nullptr) return names;
    for (const ggml_backend_feature* feature = get(reg); feature->name != nullptr; ++feature) {
        if (std::string_view(feature->value) == "1") names.emplace_back(feature->name);
    }
    return names;
}

std::string CpuBackend::summary() {
    // Loads if needed; e.g. variant abc with features A and B reads "abc (A B)", and a failed load
    // reads "none: " followed by its message.
    const auto loaded = ensureLoaded();
    if (!loaded) return "none: " + loaded.error();
    std::string text = *loaded + " (";
    const auto names = features();
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : " ") + names[i];
    return text + ")";
}

}  // namespace quorel
