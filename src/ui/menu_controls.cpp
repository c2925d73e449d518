/*
 * Builds the menu's primary button and its grid of controls from the current AppState. Each
 * control shows the state at build time and writes changes straight back through AppState when
 * used. addPrimaryAction chooses Start, Saving or Stop by the recording phase. addControls places
 * rows of symbol, name and control into one three-column grid: the meetings menu, the microphone
 * picker, the project control and the voice switch. The project control picks the next recording's
 * project while idle, and otherwise is a menu that refiles the running recording.
 */
#include "ui/menu_controls.h"

#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "controller/menu_text.h"
#include "core/meeting_detection/meeting_detection_mode.h"
#include "ui/literal_text.h"
#include "ui/menu_widgets.h"
#include "ui/status_icon.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

using W = MenuWidgets;

// A button that opens a menu, as wide as its row: its text never runs into the arrow, which the
// style draws in space of its own.
QPushButton* menuButton(const QString& title, const char* name, QWidget* parent) {
    auto* widget = W::button(title, name, parent);
    // The menu button's text is left-aligned instead of centred.
    widget->setStyleSheet("text-align: left;");
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return widget;
}

QMenu* meetingsMenu(AppState& state, QWidget* owner) {
    const AppSettings& settings = state.settings();
    auto* menu = new QMenu(owner);
    // One of three: the modes are radio items.
    auto* modes = new QActionGroup(menu);
    // With an exclusive group, checking one mode unchecks the other two.
    modes->setExclusive(true);
    for (const auto mode : {MeetingDetectionMode::automatic, MeetingDetectionMode::prompt,
                            MeetingDetectionMode::off}) {
        QAction* action = menu->addAction(literalText(std::string(label(mode))));
        action->setCheckable(true);
        action->setActionGroup(modes);
        action->setChecked(settings.meetingDetectionMode == mode);
        // QAction::triggered fires on user choice, not on the setChecked call above. Setting the
        // initial mark therefore writes nothing back.
        QObject::connect(action, &QAction::triggered, owner,
                         [&state, mode] { state.preferences().setMeetingDetectionMode(mode); });
    }
    menu->addSeparator();
    QAction* autoStop = menu->addAction("Auto-stop when call ends");
    autoStop->setCheckable(true);
    autoStop->setChecked(settings.autoStopOnMeetingEnd);
    // toggled also fires on setChecked, but the connection is made after the initial check.
    // Building the menu therefore does not store the preference again.
    QObject::connect(autoStop, &QAction::toggled, owner,
                     [&state](bool on) { state.preferences().setAutoStopOnMeetingEnd(on); });
    QAction* pill = menu->addAction("Floating recording pill");
    pill->setCheckable(true);
    pill->setChecked(settings.showRecordingHUD);
    QObject::connect(pill, &QAction::toggled, owner,
                     [&state](bool on) { state.preferences().setShowRecordingHUD(on); });
    return menu;
}

QComboBox* micPicker(AppState& state, QWidget* parent) {
    auto* mic = new QComboBox(parent);
    mic->setObjectName("micPicker");
    mic->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mic->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With no devices, the box shows a disabled placeholder and gets no activation handler, so it
    // can never report a choice.
    if (state.microphones().devices().empty()) {
        mic->addItem("No microphone found");
        mic->setEnabled(false);
        return mic;
    }
    for (const auto& device : state.microphones().devices()) {
        // Each item stores the device's uid as its data, and the activation handler reads it back.
        mic->addItem(W::text(device.name), W::text(device.uid));
        if (state.microphones().selectedMicUID() == device.uid)
            mic->setCurrentIndex(mic->count() - 1);
    }
    // With no microphone selected, the box shows no item instead of the first device, so nothing
    // looks chosen.
    if (!state.microphones().selectedMicUID()) mic->setCurrentIndex(-1);
    // QComboBox::activated fires only when the user picks an item, not on the setCurrentIndex
    // calls above.
    QObject::connect(mic, &QComboBox::activated, mic, [&state, mic](int index) {
        state.microphones().setSelectedMic(mic->itemData(index).toString().toStdString());
    });
    return mic;
}

QWidget* projectControl(AppState& state, QWidget* parent) {
    const auto projects = state.archive().projects();
    if (state.recording().phase() == AppState::Phase::idle) {
        auto* project = new QComboBox(parent);
        project->setObjectName("projectPicker");
        project->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Empty data marks "No project"; on activation, an empty id is stored as no project.
        project->addItem("No project", QString());
        for (const Project& each : projects) {
            project->addItem(W::text(each.name), W::text(each.id));
            // If the next project id matches no project, "No project" at index 0 stays current.
            if (state.recording().nextProjectId() == each.id)
                project->setCurrentIndex(project->count() - 1);
        }
        QObject::connect(project, &QComboBox::activated, project, [&state, project](int index) {
            const QString id = project->itemData(index).toString();
            state.recording().setNextProjectId(id.isEmpty() ? std::nullopt
                                                            : std::optional(id.toStdString()));
        });
        return project;
    }
    // While recording: the running recording's project, filed again from a menu.
    const auto& current = state.recording().currentProject();
    auto* project =
        menuButton(literalText(current ? current->name : "No project"), "projectMenu", parent);
    // Every phase other than idle reaches here, but only recording enables the button. While
    // stopping, it shows the project disabled.
    project->setEnabled(state.recording().phase() == AppState::Phase::recording);
    auto* choices = new QMenu(project);
    QObject::connect(choices->addAction("No project"), &QAction::triggered, project, [&state] {
        state.recording().assign(std::nullopt, AppState::Source::manual);
    });
    for (const Project& each : projects) {
        QObject::connect(
            choices->addAction(literalText(each.name)), &QAction::triggered, project,
            [&state, each] { state.recording().assign(each, AppState::Source::manual); });
    }
    project->setMenu(choices);
    return project;
}

}  // namespace

void MenuControls::addPrimaryAction(AppState& state, QVBoxLayout* column, QWidget* parent) {
    const auto phase = state.recording().phase();
    QPushButton* primary = nullptr;
    // Idle gives Start, which is enabled only with a selected microphone. Stopping gives a
    // disabled Saving button. Any other phase gives Stop, which is enabled only while recording.
    if (phase == AppState::Phase::idle) {
        primary = W::button("Start Recording", "startButton", parent);
        primary->setIcon(
            StatusIcon::icon("record.circle", UiColors::tint(Tint::red, parent->palette())));
        primary->setEnabled(state.microphones().selectedMicUID().has_value());
        QObject::connect(primary, &QPushButton::clicked, primary,
                         [&state] { state.recording().start(); });
    } else if (phase == AppState::Phase::stopping) {
        primary = W::button("Saving\u2026", "savingButton", parent);
        primary->setEnabled(false);
    } else {
        primary = W::button("Stop Recording", "stopButton", parent);
        primary->setIcon(
            StatusIcon::icon("stop.fill", UiColors::tint(Tint::red, parent->palette())));
        W::colour(primary, Tint::red);
        primary->setEnabled(phase == AppState::Phase::recording);
        QObject::connect(primary, &QPushButton::clicked, primary,
                         [&state] { state.recording().stop(AppState::StopReason::user); });
    }
    primary->setMinimumHeight(UiMetrics::unit * 9);
    primary->setIconSize(QSize(UiMetrics::iconSize, UiMetrics::iconSize));
    primary->setDefault(true);
    column->addWidget(primary);
    // The shortcut hint is added under the button only when the shortcut is available.
    if (state.shortcutAvailable()) {
        auto* hint = W::label(W::text(MenuText::shortcutHint()), "shortcutHint", parent);
        UiMetrics::apply(*hint, UiMetrics::TextStyle::caption);
        W::colour(hint, Tint::secondary);
        hint->setAlignment(Qt::AlignHCenter);
        column->addWidget(hint);
    }
}

void MenuControls::addControls(AppState& state, QVBoxLayout* column, QWidget* parent) {
    const AppSettings& settings = state.settings();
    // One grid: symbols in the first column, names in the second, the controls in the third, so
    // that every control starts at the same place.
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(UiMetrics::small);
    grid->setVerticalSpacing(UiMetrics::small);
    // Column 2 takes the spare width, so every control stretches to the right edge from the same
    // left edge.
    grid->setColumnStretch(2, 1);
    int line = 0;
    // Rows take the counter in call order: Meetings 0, Microphone 1, Project 2, Voice 3.
    const auto addRow = [&](std::string_view symbol, const char* name, QWidget* control) {
        grid->addWidget(W::symbol(symbol, std::nullopt, UiMetrics::iconSize, parent), line, 0);
        auto* words = W::label(name, "controlLabel", parent);
        words->setWordWrap(false);
        grid->addWidget(words, line, 1);
        grid->addWidget(control, line, 2);
        ++line;
    };

    // The button text is the mode at build time; choosing from its menu changes the preference,
    // not this text.
    auto* meetings = menuButton(literalText(std::string(label(settings.meetingDetectionMode))),
                                "meetingsButton", parent);
    meetings->setAccessibleName("Meetings");
    meetings->setMenu(meetingsMenu(state, meetings));
    // The row's symbol reflects the mode: a slashed video symbol when detection is off.
    addRow(settings.meetingDetectionMode == MeetingDetectionMode::off ? "video.slash" : "video",
           "Meetings", meetings);
    addRow("mic.fill", "Microphone", micPicker(state, parent));
    addRow("folder", "Project", projectControl(state, parent));

    auto* voice = new QWidget(parent);
    auto* voiceLine = W::row();
    voice->setLayout(voiceLine);
    auto* status =
        W::label(W::text(MenuText::voiceStatus(state.voice().state())), "voiceStatus", voice);
    voiceLine->addWidget(status, 1);
    // The check box has no text of its own; its accessible name identifies it, and the status
    // label beside it gives the words.
    auto* voiceSwitch = new QCheckBox(voice);
    voiceSwitch->setObjectName("voiceSwitch");
    voiceSwitch->setAccessibleName("Voice commands");
    voiceSwitch->setChecked(settings.listeningEnabled);
    // Connected after setChecked, so setting the initial state does not call setListeningEnabled.
    QObject::connect(voiceSwitch, &QCheckBox::toggled, voiceSwitch,
                     [&state](bool on) { state.voice().setListeningEnabled(on); });
    voiceLine->addWidget(voiceSwitch, 0, Qt::AlignTop);
    addRow("waveform", "Voice", voice);
    column->addLayout(grid);
}

}  // namespace quorel
