#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/models/model_download_progress.h"

namespace quorel {

// What --download-model shows while the file arrives. On a terminal one bar line redrawn in place
// ("\r…", at most every `kRedrawInterval`, and always at 100 %):
//   [#########-----------]  45%  85.5/190.1 MB  12.3 MB/s  0:08 left
// Elsewhere (a log, a pipe) a plain line at the first report and at each further 10 %:
//   ggml-small-q5_1.bin: 40% (76.0 of 190.1 MB)
// Megabytes are 1 000 000 bytes; the rate counts only the bytes of this run, so a resumed
// download does not look faster than it is.
class ModelDownloadProgressText {
  public:
    using Duration = std::chrono::steady_clock::duration;

    static constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
    static constexpr int kBarWidth = 20;

    ModelDownloadProgressText(std::string fileName, bool terminal);

    // The text to write for this report, if any. `elapsed` is the time since the download began.
    std::optional<std::string> update(const ModelDownloadProgress& progress, Duration elapsed);

    // What ends the progress output before the result line: a line end after a drawn bar.
    std::string finish() const;

    // "1:05", "1:02:05"; whole seconds.
    static std::string clock(std::chrono::seconds duration);

  private:
    std::string barLine(const ModelDownloadProgress& progress, Duration elapsed) const;

    std::string fileName_;
    bool terminal_;
    std::optional<std::uint64_t> firstReceived_;
    std::optional<Duration> lastDrawn_;
    int lastTenth_ = -1;
};

}  // namespace quorel
