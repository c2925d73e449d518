#include "ui/menu_view.h"

#include <QtGui/QAction>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QKeySequence>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "controller/clock_text.h"
#include "controller/menu_text.h"
#include "core/meeting_detection/meeting_detection_mode.h"
#include "ui/status_icon.h"
#include "ui/ui_colors.h"

namespace quorel {
namespace {

using Tint = MenuText::Tint;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A text for a button or a menu item, where "&" would otherwise mark a keyboard mnemonic.
QString literal(const std::string& value) {
    return QString::fromStdString(value).replace('&', "&&");
}

QLabel* label(const QString& value, const char* name, QWidget* parent) {
    auto* widget = new QLabel(value, parent);
    widget->setObjectName(name);
    widget->setWordWrap(true);
    return widget;
}

QLabel* iconLabel(std::string_view symbol, int size, QWidget* parent) {
    auto* widget = new QLabel(parent);
    const QIcon icon = StatusIcon::icon(symbol);
    if (!icon.isNull()) widget->setPixmap(icon.pixmap(size, size));
    widget->setFixedSize(size, size);
    return widget;
}

void colour(QWidget* widget, Tint tint) {
    widget->setStyleSheet("color: " + UiColors::tintName(tint, widget->palette()) + ";");
}

QPushButton* button(const QString& title, const char* name, QWidget* parent) {
    auto* widget = new QPushButton(title, parent);
    widget->setObjectName(name);
    return widget;
}

// A flat text button that reads as a link.
QPushButton* link(const QString& title, const char* name, QWidget* parent) {
    auto* widget = button(title, name, parent);
    widget->setFlat(true);
    widget->setCursor(Qt::PointingHandCursor);
    colour(widget, Tint::blue);
    return widget;
}

QFrame* card(const char* name, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

QHBoxLayout* row(QVBoxLayout* column) {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(6);
    column->addLayout(layout);
    return layout;
}

// A row with a symbol and a text in one colour (errors, warnings, the recovered notice).
QWidget* noticeRow(std::string_view symbol, Tint tint, const std::string& value, const char* name,
                   QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iconLabel(symbol, 16, widget));
    auto* words = label(text(value), "noticeText", widget);
    colour(words, tint);
    layout->addWidget(words, 1);
    return widget;
}

QProgressBar* meter(float level, Tint tint, const char* name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::clamp(level, 0.0F, 1.0F) * 1000));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setStyleSheet("QProgressBar { border: none; background: " +
                       parent->palette().color(QPalette::Midlight).name() +
                       "; border-radius: 3px; } QProgressBar::chunk { background: " +
                       UiColors::tintName(tint, parent->palette()) + "; border-radius: 3px; }");
    return bar;
}

Tint micTint(float level) {
    return level > 0.95F ? Tint::red : Tint::green;
}

Tint systemTint(float level, bool silent) {
    if (silent) return Tint::orange;
    return level > 0.95F ? Tint::red : Tint::blue;
}

QProgressBar* spinner(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    busy->setObjectName("spinner");
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(16, 6);
    return busy;
}

}  // namespace

MenuView::MenuView(AppState& state, DesktopActions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
    setObjectName("menuView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    observer_ = state_.addObserver([this](AppState::Property property) { changed(property); });
    rebuild();
}

MenuView::~MenuView() {
    state_.removeObserver(observer_);
}

void MenuView::changed(AppState::Property property) {
    switch (property) {
        case AppState::Property::elapsed:
        case AppState::Property::levels:
            updateLive();
            return;
        // Not shown in the menu: the meeting monitor's reading at every poll and the setup
        // window's audio check (0.1 s while it runs) would otherwise rebuild the column each time.
        case AppState::Property::liveMeetings:
        case AppState::Property::selfTest:
            return;
        default:
            rebuild();
    }
}

void MenuView::updateLive() {
    if (clock_) {
        clock_->setText(text(ClockText::clock(state_.elapsed())));
        clock_->setAccessibleName(
            text("Recording time " + ClockText::spokenClock(state_.elapsed())));
    }
    const auto levels = state_.levels();
    if (micMeter_) micMeter_->setValue(static_cast<int>(std::clamp(levels.mic, 0.0F, 1.0F) * 1000));
    if (systemMeter_) {
        systemMeter_->setValue(static_cast<int>(std::clamp(levels.system, 0.0F, 1.0F) * 1000));
    }
}

void MenuView::rebuild() {
    clock_ = nullptr;
    micMeter_ = nullptr;
    systemMeter_ = nullptr;
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 12, 14, 10);
    column->setSpacing(10);

    const auto phase = state_.phase();
    if (phase == AppState::Phase::recording || phase == AppState::Phase::stopping) {
        addHero(column);
    } else {
        addHeader(column);
    }
    addBanners(column);
    addPrimaryAction(column);
    addControls(column);
    addMessages(column);
    addRecent(column);
    addFooter(column);

    layout()->addWidget(content_);
    content_->show();
    adjustSize();
}

void MenuView::addHeader(QVBoxLayout* column) {
    auto* layout = row(column);
    auto* titles = new QVBoxLayout();
    auto* name = label("Quorel", "productName", content_);
    QFont headline = name->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.25);
    name->setFont(headline);
    titles->addWidget(name);
    auto* caption = label(
        text(MenuText::headerCaption(state_.needsSetup(), state_.settings().meetingDetectionMode)),
        "headerCaption", content_);
    colour(caption, Tint::secondary);
    titles->addWidget(caption);
    layout->addLayout(titles, 1);

    const auto badge = MenuText::headerPill(state_.phase() == AppState::Phase::starting,
                                            state_.needsSetup(), state_.uploader().needsAttention(),
                                            state_.uploader().sendingId().has_value(),
                                            state_.settings().meetingDetectionMode);
    auto* pill = label(text(badge.label), "headerPill", content_);
    pill->setWordWrap(false);
    const QString tint = UiColors::tintName(badge.tint, palette());
    pill->setStyleSheet("color: " + tint + "; border: 1px solid " + tint +
                        "; border-radius: 9px; padding: 1px 8px;");
    layout->addWidget(pill, 0, Qt::AlignTop);
}

void MenuView::addHero(QVBoxLayout* column) {
    const bool stopping = state_.phase() == AppState::Phase::stopping;
    auto* status = row(column);
    if (state_.isCapturing() && !stopping) {
        auto* dot = label(QString::fromUtf8("\u25cf"), "recordingDot", content_);
        colour(dot, Tint::red);
        status->addWidget(dot);
    } else {
        status->addWidget(spinner(content_));
    }
    const auto& meeting = state_.activeMeeting();
    auto* title = label(text(MenuText::heroTitle(
                            stopping, meeting ? std::optional(meeting->appName) : std::nullopt)),
                        "heroTitle", content_);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    status->addWidget(title, 1);
    if (meeting && state_.settings().autoStopOnMeetingEnd && !stopping) {
        auto* keep = link("Keep going", "keepGoingButton", content_);
        keep->setToolTip(text("Do not stop automatically when " + meeting->appName + " ends"));
        QObject::connect(keep, &QPushButton::clicked, this,
                         [this] { state_.keepRecordingAfterMeeting(); });
        status->addWidget(keep);
    }

    auto* clockRow = row(column);
    clock_ = label(text(ClockText::clock(state_.elapsed())), "heroClock", content_);
    clock_->setWordWrap(false);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSize(24);
    digits.setWeight(QFont::DemiBold);
    clock_->setFont(digits);
    clock_->setAccessibleName(text("Recording time " + ClockText::spokenClock(state_.elapsed())));
    clockRow->addWidget(clock_, 1);
    if (const auto& project = state_.currentProject()) {
        auto* capsule = label(text(project->name), "projectCapsule", content_);
        capsule->setWordWrap(false);
        capsule->setStyleSheet("border: 1px solid " + palette().color(QPalette::Mid).name() +
                               "; border-radius: 8px; padding: 1px 6px;");
        clockRow->addWidget(capsule, 0, Qt::AlignVCenter);
    }

    // The meters.
    const auto levels = state_.levels();
    std::string micName = "No microphone";
    for (const auto& device : state_.devices()) {
        if (state_.selectedMicUID() && device.uid == *state_.selectedMicUID())
            micName = device.name;
    }
    const bool silent = state_.systemAudioSilent();
    const auto addMeter = [&](std::string_view symbol, const std::string& name, QProgressBar* bar) {
        auto* line = row(column);
        line->addWidget(iconLabel(symbol, 14, content_));
        auto* words = label(text(name), "meterLabel", content_);
        words->setWordWrap(false);
        words->setMinimumWidth(110);
        line->addWidget(words);
        line->addWidget(bar, 1);
    };
    micMeter_ = meter(levels.mic, micTint(levels.mic), "micMeter", content_);
    addMeter("mic.fill", micName, micMeter_);
    systemMeter_ = meter(levels.system, systemTint(levels.system, silent), "systemMeter", content_);
    addMeter("speaker.wave.2.fill", "System audio", systemMeter_);
    if (silent) {
        // The desktop has no permission for recording what it plays, so the advice is about the
        // output itself.
        column->addWidget(noticeRow("exclamationmark.triangle.fill", Tint::orange,
                                    "No system audio detected \u2014 check that the sound plays "
                                    "on the default output.",
                                    "silentWarning", content_));
    }
}

void MenuView::addBanners(QVBoxLayout* column) {
    const bool idle = state_.phase() == AppState::Phase::idle;
    const bool setupNeeded = state_.needsSetup();
    if (setupNeeded && idle) {
        auto* frame = card("setupBanner", content_);
        auto* layout = new QVBoxLayout(frame);
        auto* head = new QHBoxLayout();
        head->addWidget(iconLabel("wrench.and.screwdriver.fill", 16, frame));
        auto* title = label("Finish Setup", "bannerTitle", frame);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        head->addWidget(title, 1);
        layout->addLayout(head);
        const bool keyAndServer =
            state_.sync().hasAPIKey() && state_.sync().uploadServer().has_value();
        layout->addWidget(
            label(text(MenuText::setupBannerText(keyAndServer, state_.isMicAuthorized())),
                  "bannerText", frame));
        auto* open = button("Open Setup && Health Check\u2026", "openSetupButton", frame);
        QObject::connect(open, &QPushButton::clicked, this, [this] {
            if (actions_.openSetup) actions_.openSetup(std::nullopt);
        });
        layout->addWidget(open);
        column->addWidget(frame);
    }
    if (const auto& meeting = state_.detectedMeeting(); meeting && idle) {
        auto* frame = card("meetingPrompt", content_);
        auto* layout = new QVBoxLayout(frame);
        auto* head = new QHBoxLayout();
        head->addWidget(iconLabel("video.fill", 16, frame));
        auto* title = label(text(meeting->appName + " meeting detected"), "bannerTitle", frame);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        head->addWidget(title, 1);
        layout->addLayout(head);
        layout->addWidget(
            label(text(MenuText::meetingPromptText(state_.settings().autoStopOnMeetingEnd)),
                  "bannerText", frame));
        auto* buttons = new QHBoxLayout();
        auto* start = button("Start Recording", "startMeetingButton", frame);
        start->setEnabled(state_.selectedMicUID().has_value());
        QObject::connect(start, &QPushButton::clicked, this,
                         [this] { state_.acceptDetectedMeeting(); });
        auto* ignore = button("Ignore", "ignoreMeetingButton", frame);
        QObject::connect(ignore, &QPushButton::clicked, this,
                         [this] { state_.dismissDetectedMeeting(); });
        buttons->addWidget(start);
        buttons->addWidget(ignore);
        layout->addLayout(buttons);
        column->addWidget(frame);
    }
    if (const auto& candidates = state_.pendingChoice();
        candidates && state_.phase() == AppState::Phase::recording) {
        auto* frame = card("projectChooser", content_);
        auto* layout = new QVBoxLayout(frame);
        auto* head = new QHBoxLayout();
        head->addWidget(iconLabel("questionmark.folder", 16, frame));
        head->addWidget(label("Which project is this recording for?", "bannerTitle", frame), 1);
        layout->addLayout(head);
        if (candidates->empty()) {
            layout->addWidget(label("No projects yet. Add them on the web, under Projects.",
                                    "bannerText", frame));
        }
        for (const Project& project : *candidates) {
            auto* choice = button(literal(project.name), "chooseProjectButton", frame);
            QObject::connect(choice, &QPushButton::clicked, this,
                             [this, project] { state_.assign(project, AppState::Source::manual); });
            layout->addWidget(choice);
        }
        auto* keep = link("Keep it unassigned", "keepUnassignedButton", frame);
        QObject::connect(keep, &QPushButton::clicked, this,
                         [this] { state_.assign(std::nullopt, AppState::Source::manual); });
        layout->addWidget(keep);
        column->addWidget(frame);
    }
    if (const auto& problem = state_.uploader().problem(); problem && !setupNeeded) {
        auto* frame = card("uploadProblem", content_);
        auto* layout = new QVBoxLayout(frame);
        auto* head = new QHBoxLayout();
        head->addWidget(iconLabel("exclamationmark.icloud.fill", 16, frame));
        auto* title = label("Upload Paused", "bannerTitle", frame);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        head->addWidget(title, 1);
        layout->addLayout(head);
        layout->addWidget(label(text(*problem), "bannerText", frame));
        auto* buttons = new QHBoxLayout();
        auto* retry = button("Retry", "retryButton", frame);
        QObject::connect(retry, &QPushButton::clicked, this, [this] { state_.uploader().retry(); });
        auto* settings = button("Connection Settings\u2026", "connectionSettingsButton", frame);
        QObject::connect(settings, &QPushButton::clicked, this, [this] {
            if (actions_.openSettings) actions_.openSettings(std::string("connection"));
        });
        buttons->addWidget(retry);
        buttons->addWidget(settings);
        layout->addLayout(buttons);
        column->addWidget(frame);
    }
}

void MenuView::addPrimaryAction(QVBoxLayout* column) {
    const auto phase = state_.phase();
    QPushButton* primary = nullptr;
    if (phase == AppState::Phase::idle) {
        primary = button("Start Recording", "startButton", content_);
        primary->setIcon(StatusIcon::icon("record.circle"));
        primary->setEnabled(state_.selectedMicUID().has_value());
        QObject::connect(primary, &QPushButton::clicked, this, [this] { state_.start(); });
    } else if (phase == AppState::Phase::stopping) {
        primary = button("Saving\u2026", "savingButton", content_);
        primary->setEnabled(false);
    } else {
        primary = button("Stop Recording", "stopButton", content_);
        primary->setIcon(StatusIcon::icon("stop.fill"));
        colour(primary, Tint::red);
        primary->setEnabled(phase == AppState::Phase::recording);
        QObject::connect(primary, &QPushButton::clicked, this,
                         [this] { state_.stop(AppState::StopReason::user); });
    }
    primary->setMinimumHeight(34);
    primary->setDefault(true);
    if (phase == AppState::Phase::stopping) {
        auto* line = row(column);
        line->addWidget(primary, 1);
        line->addWidget(spinner(content_));
    } else {
        column->addWidget(primary);
    }
    if (state_.shortcutAvailable()) {
        auto* hint = label(text(MenuText::shortcutHint()), "shortcutHint", content_);
        colour(hint, Tint::secondary);
        hint->setAlignment(Qt::AlignHCenter);
        column->addWidget(hint);
    }
}

void MenuView::addControls(QVBoxLayout* column) {
    const AppSettings& settings = state_.settings();

    // Meetings: the mode and two switches.
    auto* meetingsRow = row(column);
    meetingsRow->addWidget(label("Meetings", "meetingsLabel", content_));
    auto* meetings = new QToolButton(content_);
    meetings->setObjectName("meetingsButton");
    meetings->setText(literal(std::string(label(settings.meetingDetectionMode))));
    meetings->setIcon(StatusIcon::icon(
        settings.meetingDetectionMode == MeetingDetectionMode::off ? "video.slash" : "video"));
    meetings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    meetings->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(meetings);
    for (const auto mode : {MeetingDetectionMode::automatic, MeetingDetectionMode::prompt,
                            MeetingDetectionMode::off}) {
        QAction* action = menu->addAction(literal(std::string(label(mode))));
        action->setCheckable(true);
        action->setChecked(settings.meetingDetectionMode == mode);
        QObject::connect(action, &QAction::triggered, this,
                         [this, mode] { state_.setMeetingDetectionMode(mode); });
    }
    menu->addSeparator();
    QAction* autoStop = menu->addAction("Auto-stop when call ends");
    autoStop->setCheckable(true);
    autoStop->setChecked(settings.autoStopOnMeetingEnd);
    QObject::connect(autoStop, &QAction::toggled, this,
                     [this](bool on) { state_.setAutoStopOnMeetingEnd(on); });
    QAction* pill = menu->addAction("Floating recording pill");
    pill->setCheckable(true);
    pill->setChecked(settings.showRecordingHUD);
    QObject::connect(pill, &QAction::toggled, this,
                     [this](bool on) { state_.setShowRecordingHUD(on); });
    meetings->setMenu(menu);
    meetingsRow->addWidget(meetings, 1);

    // Microphone.
    auto* micRow = row(column);
    micRow->addWidget(iconLabel("mic.fill", 14, content_));
    auto* mic = new QComboBox(content_);
    mic->setObjectName("micPicker");
    if (state_.devices().empty()) {
        mic->addItem("No microphone found");
        mic->setEnabled(false);
    } else {
        for (const auto& device : state_.devices()) {
            mic->addItem(text(device.name), text(device.uid));
            if (state_.selectedMicUID() == device.uid) mic->setCurrentIndex(mic->count() - 1);
        }
        if (!state_.selectedMicUID()) mic->setCurrentIndex(-1);
        QObject::connect(mic, &QComboBox::activated, this, [this, mic](int index) {
            state_.setSelectedMic(mic->itemData(index).toString().toStdString());
        });
    }
    micRow->addWidget(mic, 1);

    // Project: the next recording's while idle, the running one's otherwise.
    auto* projectRow = row(column);
    projectRow->addWidget(iconLabel("folder", 14, content_));
    const auto projects = state_.sync().projects();
    if (state_.phase() == AppState::Phase::idle) {
        auto* project = new QComboBox(content_);
        project->setObjectName("projectPicker");
        project->addItem("No project", QString());
        for (const Project& each : projects) {
            project->addItem(text(each.name), text(each.id));
            if (state_.nextProjectId() == each.id) project->setCurrentIndex(project->count() - 1);
        }
        QObject::connect(project, &QComboBox::activated, this, [this, project](int index) {
            const QString id = project->itemData(index).toString();
            state_.setNextProjectId(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
        });
        projectRow->addWidget(project, 1);
    } else {
        auto* project = new QToolButton(content_);
        project->setObjectName("projectMenu");
        const auto& current = state_.currentProject();
        project->setText(literal(current ? current->name : "No project"));
        project->setPopupMode(QToolButton::InstantPopup);
        project->setEnabled(state_.phase() == AppState::Phase::recording);
        auto* choices = new QMenu(project);
        QObject::connect(choices->addAction("No project"), &QAction::triggered, this,
                         [this] { state_.assign(std::nullopt, AppState::Source::manual); });
        for (const Project& each : projects) {
            QObject::connect(choices->addAction(literal(each.name)), &QAction::triggered, this,
                             [this, each] { state_.assign(each, AppState::Source::manual); });
        }
        project->setMenu(choices);
        projectRow->addWidget(project, 1);
    }

    // Voice.
    auto* voiceRow = row(column);
    voiceRow->addWidget(iconLabel("waveform", 14, content_));
    auto* status = label(text(MenuText::voiceStatus(state_.voiceState())), "voiceStatus", content_);
    voiceRow->addWidget(status, 1);
    auto* voice = new QCheckBox(content_);
    voice->setObjectName("voiceSwitch");
    voice->setAccessibleName("Voice commands");
    voice->setChecked(settings.listeningEnabled);
    QObject::connect(voice, &QCheckBox::toggled, this,
                     [this](bool on) { state_.setListeningEnabled(on); });
    voiceRow->addWidget(voice);
}

void MenuView::addMessages(QVBoxLayout* column) {
    if (const auto& error = state_.error()) {
        column->addWidget(
            noticeRow("xmark.octagon.fill", Tint::red, *error, "errorNotice", content_));
    }
    for (const std::string& warning : state_.warnings()) {
        column->addWidget(noticeRow("exclamationmark.triangle.fill", Tint::orange, warning,
                                    "warningNotice", content_));
    }
    if (state_.recoveredCount() >= 1 && !state_.recoveredDismissed() &&
        state_.phase() == AppState::Phase::idle) {
        auto* line = row(column);
        line->addWidget(noticeRow("bandage", Tint::secondary,
                                  MenuText::recoveredNotice(state_.recoveredCount()),
                                  "recoveredNotice", content_),
                        1);
        auto* dismiss = new QToolButton(content_);
        dismiss->setObjectName("dismissRecoveredButton");
        dismiss->setText(QString::fromUtf8("\u2715"));
        dismiss->setAccessibleName("Dismiss notice");
        dismiss->setAutoRaise(true);
        QObject::connect(dismiss, &QToolButton::clicked, this,
                         [this] { state_.dismissRecoveredNotice(); });
        line->addWidget(dismiss);
    }
}

void MenuView::addRecent(QVBoxLayout* column) {
    const ArchiveUploader& uploader = state_.uploader();
    const auto active = uploader.active();
    const auto& recent = state_.recentRecordings();
    if (recent.empty() && active.empty()) return;

    auto* separator = new QFrame(content_);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);

    auto* head = row(column);
    auto* title = label("RECENT RECORDINGS", "recentHeader", content_);
    QFont small = title->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    title->setFont(small);
    colour(title, Tint::secondary);
    head->addWidget(title, 1);
    const bool stuckOrWaiting = std::any_of(active.begin(), active.end(), [](const auto& entry) {
        return entry.second.stuck > 0 || entry.second.waiting > 0;
    });
    if (stuckOrWaiting) {
        auto* retry = link("Retry Uploads", "retryUploadsButton", content_);
        QObject::connect(retry, &QPushButton::clicked, this, [this] { state_.uploader().retry(); });
        head->addWidget(retry);
    }

    const std::size_t shown = std::min<std::size_t>(recent.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) {
        const RecentRecording& recording = recent[i];
        const auto live = uploader.summaries().find(recording.id);
        const std::optional<UploadSummary> summary = live != uploader.summaries().end()
                                                         ? std::optional(live->second)
                                                         : recording.uploadSummary;
        const bool sending = uploader.sendingId() == recording.id;
        const auto line = MenuText::uploadLine(summary, sending, recording.localAudioPresent);

        auto* entry = new QWidget(content_);
        entry->setObjectName("recentRow");
        auto* layout = new QHBoxLayout(entry);
        layout->setContentsMargins(0, 0, 0, 0);
        if (line.symbol.empty()) {
            layout->addWidget(spinner(entry));
        } else {
            auto* icon = iconLabel(line.symbol, 16, entry);
            icon->setToolTip(text(line.detail));
            layout->addWidget(icon);
        }
        auto* words = new QVBoxLayout();
        words->setSpacing(0);
        words->addWidget(label(text(recording.title), "recentTitle", entry));
        auto* detail = label(
            text(MenuText::recentDetail(static_cast<double>(recording.durationMs) / 1000.0, line)),
            "recentDetail", entry);
        colour(detail, line.tint == Tint::secondary ? Tint::secondary : line.tint);
        words->addWidget(detail);
        layout->addLayout(words, 1);
        if (recording.isUploaded() || (summary && summary->done)) {
            auto* open = new QToolButton(entry);
            open->setObjectName("openWebButton");
            open->setText(QString::fromUtf8("\u2197"));
            open->setToolTip("Open this recording in Quorel web");
            open->setAutoRaise(true);
            QObject::connect(open, &QToolButton::clicked, this, [this, id = recording.id] {
                const auto url = state_.uploader().recordingURL(id, state_.sync().webURLOverride());
                if (url && actions_.openURL) actions_.openURL(*url);
            });
            layout->addWidget(open);
        }
        if (recording.localAudioPresent) {
            auto* reveal = new QToolButton(entry);
            reveal->setObjectName("revealButton");
            reveal->setIcon(StatusIcon::icon("folder"));
            if (reveal->icon().isNull()) reveal->setText("\u2026");
            reveal->setToolTip("Show local recording in the file manager");
            reveal->setAutoRaise(true);
            QObject::connect(reveal, &QToolButton::clicked, this,
                             [this, folder = recording.folder] {
                                 if (actions_.revealFolder) actions_.revealFolder(folder);
                             });
            layout->addWidget(reveal);
        }
        column->addWidget(entry);
    }
    for (const auto& [id, summary] : active) {
        const bool listed = std::any_of(recent.begin(), recent.begin() + static_cast<long>(shown),
                                        [&id = id](const auto& r) { return r.id == id; });
        if (listed) continue;
        auto* entry = new QWidget(content_);
        entry->setObjectName("activeUploadRow");
        auto* layout = new QHBoxLayout(entry);
        layout->setContentsMargins(0, 0, 0, 0);
        const bool sending = uploader.sendingId() == id;
        if (sending) {
            layout->addWidget(spinner(entry));
        } else {
            layout->addWidget(iconLabel("icloud.and.arrow.up", 16, entry));
        }
        auto* words = new QVBoxLayout();
        words->setSpacing(0);
        const auto title = uploader.titles().find(id);
        words->addWidget(label(text(title != uploader.titles().end() ? title->second : id),
                               "recentTitle", entry));
        words->addWidget(
            label(text(MenuText::fallbackUploadDetail(summary, sending)), "recentDetail", entry));
        layout->addLayout(words, 1);
        column->addWidget(entry);
    }
}

void MenuView::addFooter(QVBoxLayout* column) {
    auto* separator = new QFrame(content_);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);
    auto* footer = row(column);
    auto* health = link("Health Check", "healthCheckButton", content_);
    QObject::connect(health, &QPushButton::clicked, this, [this] {
        if (actions_.openSetup) actions_.openSetup(std::nullopt);
    });
    auto* settings = link("Settings\u2026", "settingsButton", content_);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QPushButton::clicked, this, [this] {
        if (actions_.openSettings) actions_.openSettings(std::nullopt);
    });
    auto* quit = link("Quit", "quitButton", content_);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setToolTip(text(MenuText::quitHelp(state_.phase() != AppState::Phase::idle)));
    QObject::connect(quit, &QPushButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    footer->addWidget(health);
    footer->addStretch(1);
    footer->addWidget(settings);
    footer->addWidget(quit);
}

}  // namespace quorel
