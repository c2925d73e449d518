/*
 * Appends the recent-recordings section to the menu column. It starts with a header, plus a Retry
 * Uploads link when needed. Then come rows for at most the first four entries of the state's
 * recent list, and finally rows for active uploads whose recording is not among those shown. Each
 * recent row merges the uploader's live summary with the stored one, and MenuText turns it into an
 * icon, tint and detail line. Buttons capture what they need by value, so later clicks reach the
 * uploader or the desktop actions. Nothing is added when both lists are empty.
 */
#include "ui/menu_recent.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "controller/menu_text.h"
#include "ui/menu_widgets.h"
#include "ui/status_icon.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

using W = MenuWidgets;

// Icon-only, auto-raised tool button. The help text serves as both tooltip and accessible name,
// since the button shows no text.
QToolButton* rowButton(std::string_view symbol, const char* name, const QString& help,
                       QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(StatusIcon::icon(symbol));
    button->setIconSize(QSize(UiMetrics::iconSize, UiMetrics::iconSize));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    return button;
}

// A row's two lines: the title over its detail.
QVBoxLayout* words(const QString& title, const QString& detail, std::optional<Tint> tint,
                   QWidget* parent) {
    // The detail line uses the caption style, and the given tint if any; the title keeps the
    // default look.
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    column->addWidget(W::label(title, "recentTitle", parent));
    auto* second = W::label(detail, "recentDetail", parent);
    UiMetrics::apply(*second, UiMetrics::TextStyle::caption);
    if (tint) W::colour(second, *tint);
    column->addWidget(second);
    return column;
}

// Creates the row widget and hands its horizontal layout back through layout, for the caller to
// fill.
QWidget* entry(const char* name, QWidget* parent, QHBoxLayout** layout) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    *layout = W::row();
    widget->setLayout(*layout);
    return widget;
}

}  // namespace

void MenuRecent::add(AppState& state, const DesktopActions& actions, QVBoxLayout* column,
                     QWidget* parent) {
    const ArchiveLink& uploader = state.archive();
    const auto active = uploader.activeUploads();
    const auto& recent = state.recentRecordings();
    // Neither recordings nor uploads means no separator or header either.
    if (recent.empty() && active.empty()) return;

    column->addWidget(W::separator(parent));
    auto* head = W::row();
    auto* title = W::label("RECENT RECORDINGS", "recentHeader", parent);
    UiMetrics::apply(*title, UiMetrics::TextStyle::caption);
    W::colour(title, Tint::secondary);
    head->addWidget(title, 1);
    // Retry appears when any active upload has a stuck or waiting count above zero.
    const bool stuckOrWaiting = std::any_of(active.begin(), active.end(), [](const auto& each) {
        return each.second.stuck > 0 || each.second.waiting > 0;
    });
    if (stuckOrWaiting) {
        auto* retry = W::link("Retry Uploads", "retryUploadsButton", parent);
        // The lambda holds state by reference; with the link as context, the connection ends when
        // the link is deleted.
        QObject::connect(retry, &QPushButton::clicked, retry,
                         [&state] { state.archive().retryUploads(); });
        head->addWidget(retry);
    }
    column->addLayout(head);

    // At most four rows, whatever the list's length.
    const std::size_t shown = std::min<std::size_t>(recent.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) {
        const RecentRecording& recording = recent[i];
        // A live summary from the uploader overrides the one stored with the recording; with
        // neither, summary stays empty.
        const auto live = uploader.uploadSummaries().find(recording.id);
        const std::optional<UploadSummary> summary = live != uploader.uploadSummaries().end()
                                                         ? std::optional(live->second)
                                                         : recording.uploadSummary;
        const bool sending = uploader.sendingId() == recording.id;
        const auto line = MenuText::uploadLine(summary, sending, recording.localAudioPresent);

        QHBoxLayout* layout = nullptr;
        auto* row = entry("recentRow", parent, &layout);
        // An empty symbol from MenuText is shown as a spinner; otherwise the icon also carries the
        // detail line as its tooltip.
        if (line.symbol.empty()) {
            layout->addWidget(W::spinner(row), 0, Qt::AlignTop);
        } else {
            auto* icon = W::symbol(line.symbol, line.tint, UiMetrics::iconSize, row);
            icon->setToolTip(W::text(line.detail));
            layout->addWidget(icon, 0, Qt::AlignTop);
        }
        layout->addLayout(words(W::text(recording.title),
                                W::text(MenuText::recentDetail(
                                    static_cast<double>(recording.durationMs) / 1000.0, line)),
                                line.tint, row),
                          1);
        // Open appears for recordings the state marks uploaded, or whose summary reports done.
        if (recording.isUploaded() || (summary && summary->done)) {
            auto* open = rowButton("arrow.up.right", "openWebButton",
                                   "Open this recording in Quorel web", row);
            QObject::connect(open, &QToolButton::clicked, open,
                             [&state, openURL = actions.openURL, id = recording.id] {
                                 const auto url = state.archive().recordingURL(id);
                                 if (url && openURL) openURL(*url);
                             });
            layout->addWidget(open, 0, Qt::AlignTop);
        }
        if (recording.localAudioPresent) {
            auto* reveal = rowButton("folder", "revealButton",
                                     "Show local recording in the file manager", row);
            QObject::connect(reveal, &QToolButton::clicked, reveal,
                             [revealFolder = actions.revealFolder, folder = recording.folder] {
                                 if (revealFolder) revealFolder(folder);
                             });
            layout->addWidget(reveal, 0, Qt::AlignTop);
        }
        column->addWidget(row);
    }
    // Skips uploads whose recording already has a row among the shown ones. A recording beyond the
    // fourth recent entry still gets a row here.
    for (const auto& [id, summary] : active) {
        const bool listed = std::any_of(recent.begin(), recent.begin() + static_cast<long>(shown),
                                        [&id = id](const auto& r) { return r.id == id; });
        if (listed) continue;
        QHBoxLayout* layout = nullptr;
        auto* row = entry("activeUploadRow", parent, &layout);
        const bool sending = uploader.sendingId() == id;
        if (sending) {
            layout->addWidget(W::spinner(row), 0, Qt::AlignTop);
        } else {
            layout->addWidget(
                W::symbol("icloud.and.arrow.up", Tint::secondary, UiMetrics::iconSize, row), 0,
                Qt::AlignTop);
        }
        // The row is titled with the uploader's stored title, or with the bare id when there is
        // none.
        const auto title = uploader.uploadTitles().find(id);
        layout->addLayout(
            words(W::text(title != uploader.uploadTitles().end() ? title->second : id),
                  W::text(MenuText::fallbackUploadDetail(summary, sending)), std::nullopt, row),
            1);
        column->addWidget(row);
    }
}

}  // namespace quorel
