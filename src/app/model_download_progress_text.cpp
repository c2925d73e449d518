/*
 * Formats download progress in one of two ways. On a terminal it is a single bar line, redrawn
 * with a carriage return and an erase-to-end-of-line code and throttled by elapsed time; elsewhere
 * it is a plain line for each new tenth. update() keeps the state between reports (the first byte
 * count, the last draw time and the last printed tenth), and finish() reads whether a bar was
 * drawn.
 */
#include "app/model_download_progress_text.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace quorel {
namespace {

// Decimal megabytes with one digit: 190100000 bytes gives "190.1".
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

ModelDownloadProgressText::ModelDownloadProgressText(std::string fileName, bool terminal)
    : fileName_(std::move(fileName)), terminal_(terminal) {}

std::string ModelDownloadProgressText::clock(std::chrono::seconds duration) {
    // A negative duration prints as "0:00". For example, 3725 s gives "1:02:05" and 65 s gives
    // "1:05".
    const long long total = std::max<long long>(0, duration.count());
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::optional<std::string> ModelDownloadProgressText::update(const ModelDownloadProgress& progress,
                                                             Duration elapsed) {
    // The first report's byte count marks where this run began, so bytes already on disk from an
    // earlier attempt are left out of the rate.
    if (!firstReceived_) firstReceived_ = progress.receivedBytes;
    const double fraction = progress.fraction();
    if (terminal_) {
        const bool done = fraction >= 1.0;
        // The bar is skipped when it was drawn less than kRedrawInterval ago. A finished report is
        // always drawn, so the bar ends at 100 %.
        if (lastDrawn_ && !done && elapsed - *lastDrawn_ < kRedrawInterval) return std::nullopt;
        lastDrawn_ = elapsed;
        // Appended rather than `"\r" + barLine(...)`: g++ 12 warns (-Wrestrict) about that
        // concatenation once it is inlined at -O3, although it is correct.
        std::string line = "\r";
        line += barLine(progress, elapsed);
        // ESC [K erases whatever a longer previous line left to the right.
        line += "\x1b[K";
        return line;
    }
    // lastTenth_ starts at -1, so the first report prints even at 0 %. A fraction of 0.47 gives
    // tenth 4, which prints only if 4 has not been printed yet; a jump from 0.1 to 0.35 prints
    // only "30%".
    const int tenth = static_cast<int>(std::floor(fraction * 10.0));
    if (tenth <= lastTenth_) return std::nullopt;
    lastTenth_ = tenth;
    return fileName_ + ": " + std::to_string(tenth * 10) + "% (" +
           megabytes(progress.receivedBytes) + " of " + megabytes(progress.totalBytes) + " MB)\n";
}

std::string ModelDownloadProgressText::finish() const {
    return terminal_ && lastDrawn_ ? "\n" : "";
}

std::string ModelDownloadProgressText::barLine(const ModelDownloadProgress& progress,
                                               Duration elapsed) const {
    const double fraction = progress.fraction();
    // At fraction 0.45 with width 20, this gives 9 '#' and 11 '-'.
    const int filled = static_cast<int>(std::floor(fraction * kBarWidth));
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    line += "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(fraction * 100)));
    line += percent;
    line += "  " + megabytes(progress.receivedBytes) + "/" + megabytes(progress.totalBytes) + " MB";

    const double seconds = std::chrono::duration<double>(elapsed).count();
    const std::uint64_t thisRun =
        progress.receivedBytes - std::min(progress.receivedBytes, firstReceived_.value_or(0));
    // Without elapsed time or new bytes no rate exists, so placeholders fill the rate and
    // time-left columns instead.
    if (seconds <= 0.0 || thisRun == 0) {
        line += "  -- MB/s  --:-- left";
        return line;
    }
    const double rate = static_cast<double>(thisRun) / seconds;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "  %.1f MB/s", rate / 1e6);
    line += rateText;
    const std::uint64_t remaining =
        progress.totalBytes - std::min(progress.totalBytes, progress.receivedBytes);
    // The time left rounds up: 10 MB left at 4 MB/s gives ceil(2.5) = 3 s, shown as "0:03".
    const auto left = std::chrono::seconds(
        static_cast<long long>(std::ceil(static_cast<double>(remaining) / rate)));
    line += "  " + clock(left) + " left";
    return line;
}

}  // namespace quorel
