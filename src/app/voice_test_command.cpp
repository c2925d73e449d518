/*
 * Runs the offline voice test. run() parses the options after --voice-test, checks that the chosen
 * model is downloaded and loads a recogniser for it. It then feeds each audio file through
 * VoiceTest::check against a catalog of the chosen projects and prints one JSON line per file.
 * runProgram() gathers the program's own services (the configured model, the model store, the
 * speech recogniser loader and a SpeechAudioFile reader) and calls run() with the standard
 * streams. Parsing, model and file problems stop the run at the first one with status 2.
 */
#include "app/voice_test_command.h"

#include <iostream>
#include <optional>

#include "app/program_speech_recognizer_loader.h"
#include "archive_http/model_download_client.h"
#include "core/projects/project_cache.h"
#include "core/projects/project_catalog.h"
#include "core/settings/settings_store.h"
#include "core/util/file_bytes.h"
#include "core/voice/voice_test.h"
#include "media/speech_audio_file.h"
#include "platform/xdg_directories.h"

namespace quorel {

namespace {

// Starts from the sample projects and no prompt; run() replaces the model with the configured one
// before the arguments are read.
struct Options {
    VoiceModel model = VoiceModel::turbo;
    bool usePrompt = false;
    std::vector<Project> projects = VoiceTest::sampleProjects();
    std::vector<std::string> files;
};

// Absent when the file cannot be read or does not decode as the server's project list; both cases
// give the same message to the user.
std::optional<std::vector<Project>> readProjects(const std::string& path) {
    const auto bytes = FileBytes::read(path);
    if (!bytes) return std::nullopt;
    auto projects = ProjectCache::decodeAPIList(*bytes);
    if (!projects) return std::nullopt;
    return std::move(projects.value());
}

}  // namespace

int VoiceTestCommand::run(const std::vector<std::string>& arguments, const Services& services,
                          std::ostream& out, std::ostream& err) {
    Options options;
    options.model = services.configuredModel;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--model") {
            // A trailing --model is ignored, and an unknown name is consumed but leaves the model
            // unchanged: "--model huge a.wav" tests a.wav with the configured model.
            if (i + 1 < arguments.size()) {
                if (const auto model = voiceModelFromString(arguments[++i])) options.model = *model;
            }
        } else if (argument == "--prompt") {
            options.usePrompt = true;
        } else if (argument == "--projects") {
            // Unlike --model, a --projects with nothing after it is an error; a later --projects
            // replaces the list an earlier one read.
            if (i + 1 == arguments.size()) {
                err << "voice-test: --projects needs a file" << std::endl;
                return 2;
            }
            const std::string& path = arguments[++i];
            auto projects = readProjects(path);
            if (!projects) {
                err << "voice-test: cannot read projects from " << path << std::endl;
                return 2;
            }
            options.projects = std::move(*projects);
        } else {
            options.files.push_back(argument);
        }
    }

    // A model that is installed but yields no path counts as not downloaded.
    const auto modelFile = services.models.isInstalled(options.model)
                               ? services.models.modelPath(options.model)
                               : std::nullopt;
    if (!modelFile) {
        err << "voice-test: model " << toString(options.model)
            << " is not downloaded; open Quorel → Settings → Voice, or run with the app once"
            << std::endl;
        return 2;
    }
    auto recognizer = services.recognizers.load(options.model, *modelFile);
    if (!recognizer) {
        err << "voice-test: " << recognizer.error() << std::endl;
        return 2;
    }

    const ProjectCatalog catalog(options.projects);
    // Files are checked in order and each line is flushed at once, so a file that cannot be read
    // stops the run with the earlier results already printed.
    for (const std::string& file : options.files) {
        const auto samples = services.loadAudio(file);
        if (!samples) {
            err << "voice-test: " << file << ": " << samples.error() << std::endl;
            return 2;
        }
        // Only the file's name, without its folder, goes into the printed result.
        const auto line = VoiceTest::check(std::filesystem::path(file).filename().string(),
                                           *samples, **recognizer, catalog, options.usePrompt);
        out << line.json() << "\n" << std::flush;
    }
    out << std::flush;
    return 0;
}

int VoiceTestCommand::runProgram(const std::vector<std::string>& arguments) {
    VoiceModel configured = VoiceModel::turbo;
    if (const auto config = XdgDirectories::configHome()) {
        // Without a config folder the test falls back to turbo; with one, it uses the stored voice
        // model.
        configured = SettingsStore(SettingsStore::defaultPath(*config)).values().voiceModel;
    }
    // The store is asked only where the models are; nothing is downloaded here.
    ModelDownloadClient transport;
    const ModelStore models(XdgDirectories::dataHome(), ModelCatalog::published(), transport);
    const auto loader = makeProgramSpeechRecognizerLoader();
    const Services services{
        configured, models, *loader,
        [](const std::filesystem::path& path) -> Expected<std::vector<float>, std::string> {
            // Read errors become their description text so run() can print them after the file
            // name.
            auto samples = SpeechAudioFile::read(path);
            if (!samples) return samples.error().description();
            return std::move(samples.value());
        }};
    return run(arguments, services, std::cout, std::cerr);
}

}  // namespace quorel
