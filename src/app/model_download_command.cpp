/*
 * Runs one model download through a ModelStore and writes whatever lines ModelDownloadProgressText
 * returns for each progress report, then prints the outcome.
 */
#include "app/model_download_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "app/model_download_progress_text.h"
#include "archive_http/model_download_client.h"
#include "platform/xdg_directories.h"

namespace quorel {

int ModelDownloadCommand::run(ModelStore& store, VoiceModel model, std::ostream& out,
                              bool terminal) {
    const std::string fileName = store.catalog().file(model).fileName;
    ModelDownloadProgressText text(fileName, terminal);
    const auto started = std::chrono::steady_clock::now();
    std::optional<ModelStoreFailure> failure;
    // Only the download thread writes to `out` until it has been joined.
    std::thread download([&] {
        // The progress callback runs inside store.download on the download thread. `failure` is
        // read only after join(), so the waiting thread sees the final value.
        failure = store.download(model, [&](const ModelDownloadProgress& progress) {
            if (auto line = text.update(progress, std::chrono::steady_clock::now() - started)) {
                out << *line << std::flush;
            }
        });
    });
    download.join();
    // After a drawn bar, finish() adds a line feed so the result line starts on a line of its own.
    out << text.finish();
    if (failure) {
        out << "✗ " << failure->description() << std::endl;
    } else {
        out << "✓ " << fileName << " downloaded and verified" << std::endl;
    }
    // The exit code asks the store again instead of testing `failure`, so it reflects what is
    // installed afterwards.
    return store.isInstalled(model) ? 0 : 1;
}

int ModelDownloadCommand::runProgram(VoiceModel model) {
    ModelDownloadClient::Settings settings;
    // An empty QUOREL_CA_FILE counts as unset.
    if (const char* ca = std::getenv("QUOREL_CA_FILE"); ca != nullptr && ca[0] != '\0') {
        settings.caFile = std::filesystem::path(ca);
    }
    ModelDownloadClient client(settings);
    ModelStore store(XdgDirectories::dataHome(), ModelCatalog::published(), client,
                     ModelStore::baseAddress(std::getenv("QUOREL_MODEL_BASE_URL")));
    // isatty returns 1 only when standard output is a terminal; only then is the redrawn bar used.
    return run(store, model, std::cout, ::isatty(STDOUT_FILENO) == 1);
}

}  // namespace quorel
