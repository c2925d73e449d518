/*
 * Builds the menu's banner frames from the current AppState in one pass. add() checks the
 * recording phase, whether setup is needed, the detected meeting, the pending project choice and
 * the upload problem, then calls one builder for each banner that applies. Each builder makes a
 * titled frame through MenuWidgets, adds text and buttons, and appends the frame to the caller's
 * column. The buttons call AppState or DesktopActions directly when clicked. Nothing is kept
 * between calls, so the banners reflect the state at the time add() ran.
 */
#include "ui/menu_banners.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "controller/menu_text.h"
#include "ui/literal_text.h"
#include "ui/menu_widgets.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

using W = MenuWidgets;

void addSetup(AppState& state, const DesktopActions& actions, QVBoxLayout* column,
              QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    auto* frame = W::banner("setupBanner", "wrench.and.screwdriver.fill", Tint::orange,
                            "Finish Setup", parent, &layout);
    // The setup text depends on whether both an API key and an upload server are already present.
    const bool keyAndServer =
        state.archive().hasAPIKey() && state.archive().uploadServer().has_value();
    layout->addWidget(
        W::label(W::text(MenuText::setupBannerText(keyAndServer)), "bannerText", frame));
    // The doubled ampersand shows as a single "&" on the button instead of marking a mnemonic.
    auto* open = W::button("Open Setup && Health Check\u2026", "openSetupButton", frame);
    // The std::function is copied into the lambda, so the click does not depend on actions staying
    // alive. An empty function makes the click do nothing.
    QObject::connect(open, &QPushButton::clicked, frame, [openSetup = actions.openSetup] {
        if (openSetup) openSetup(std::nullopt);
    });
    layout->addWidget(open);
    column->addWidget(frame);
}

void addMeetingPrompt(AppState& state, const DetectedMeeting& meeting, QVBoxLayout* column,
                      QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    auto* frame = W::banner("meetingPrompt", "video.fill", Tint::blue,
                            W::text(meeting.appName + " meeting detected"), parent, &layout);
    layout->addWidget(
        W::label(W::text(MenuText::meetingPromptText(state.settings().autoStopOnMeetingEnd)),
                 "bannerText", frame));
    auto* buttons = W::row();
    auto* start = W::button("Start Recording", "startMeetingButton", frame);
    // Start stays disabled until a microphone is selected, as with the menu's own Start Recording
    // button.
    start->setEnabled(state.microphones().selectedMicUID().has_value());
    // The lambdas hold state by reference, so the AppState must outlive the frame. Because the
    // frame is the connection's context, these connections end when the frame is destroyed.
    QObject::connect(start, &QPushButton::clicked, frame,
                     [&state] { state.meetings().acceptOffer(); });
    auto* ignore = W::button("Ignore", "ignoreMeetingButton", frame);
    QObject::connect(ignore, &QPushButton::clicked, frame,
                     [&state] { state.meetings().dismissOffer(); });
    buttons->addWidget(start, 1);
    buttons->addWidget(ignore, 1);
    layout->addLayout(buttons);
    column->addWidget(frame);
}

void addProjectChooser(AppState& state, const std::vector<Project>& candidates, QVBoxLayout* column,
                       QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    auto* frame = W::banner("projectChooser", "questionmark.folder", Tint::blue,
                            "Which project is this recording for?", parent, &layout);
    // With no candidates, the banner still shows, with a note and only the keep-unassigned link to
    // act on.
    if (candidates.empty()) {
        layout->addWidget(
            W::label("No projects yet. Add them on the web, under Projects.", "bannerText", frame));
    }
    for (const Project& project : candidates) {
        auto* choice = W::button(literalText(project.name), "chooseProjectButton", frame);
        // Each button keeps its own copy of the project, so its choice stays valid after
        // candidates changes.
        QObject::connect(choice, &QPushButton::clicked, frame, [&state, project] {
            state.recording().assign(project, AppState::Source::manual);
        });
        layout->addWidget(choice);
    }
    auto* keep = W::link("Keep it unassigned", "keepUnassignedButton", frame);
    QObject::connect(keep, &QPushButton::clicked, frame, [&state] {
        state.recording().assign(std::nullopt, AppState::Source::manual);
    });
    layout->addWidget(keep, 0, Qt::AlignLeft);
    column->addWidget(frame);
}

void addUploadProblem(AppState& state, const DesktopActions& actions, const std::string& problem,
                      QVBoxLayout* column, QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    auto* frame = W::banner("uploadProblem", "exclamationmark.icloud.fill", Tint::orange,
                            "Upload Paused", parent, &layout);
    layout->addWidget(W::label(W::text(problem), "bannerText", frame));
    auto* buttons = W::row();
    auto* retry = W::button("Retry", "retryButton", frame);
    QObject::connect(retry, &QPushButton::clicked, frame,
                     [&state] { state.archive().retryUploads(); });
    auto* settings = W::button("Connection Settings\u2026", "connectionSettingsButton", frame);
    QObject::connect(settings, &QPushButton::clicked, frame, [openSettings = actions.openSettings] {
        // Opens the settings window directly on its connection tab.
        if (openSettings) openSettings(std::string("connection"));
    });
    buttons->addWidget(retry);
    buttons->addWidget(settings, 1);
    layout->addLayout(buttons);
    column->addWidget(frame);
}

}  // namespace

void MenuBanners::add(AppState& state, const DesktopActions& actions, QVBoxLayout* column,
                      QWidget* parent) {
    // The setup and meeting banners need an idle recorder. The project question needs the phase to
    // be exactly recording, not stopping. The upload problem is hidden whenever setup is needed:
    // idle with setup needed and an upload problem shows only the setup banner, and recording with
    // setup needed shows neither.
    const bool idle = state.recording().phase() == AppState::Phase::idle;
    const bool setupNeeded = state.needsSetup();
    if (setupNeeded && idle) addSetup(state, actions, column, parent);
    if (const auto& meeting = state.meetings().detectedMeeting(); meeting && idle) {
        addMeetingPrompt(state, *meeting, column, parent);
    }
    if (const auto& candidates = state.recording().pendingChoice();
        candidates && state.recording().phase() == AppState::Phase::recording) {
        addProjectChooser(state, *candidates, column, parent);
    }
    if (const auto& problem = state.archive().uploadProblem(); problem && !setupNeeded) {
        addUploadProblem(state, actions, *problem, column, parent);
    }
}

}  // namespace quorel
