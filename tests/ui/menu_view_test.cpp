/*
 * Builds a MenuView on an AppState in one of its preview states and checks which labels, texts and
 * controls each state shows, what the controls change in the state, and what they ask of the
 * desktop. The fixture records every desktop request as a short string. Its lookups see only
 * widgets that are visible within the view, because the view's column is rebuilt on changes. The
 * last tests show the view on screen to check where the controls sit, and that a rebuild waits
 * while the pointer rests on a control.
 */
#include "ui/menu_view.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QCursor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "support/pumped_main_loop.h"
#include "support/qt_test_application.h"

namespace quorel {
namespace {

using Preview = AppState::PreviewState;

// The menu of one preview state, with the desktop's requests recorded.
class MenuViewTest : public ::testing::Test {
  protected:
    // The old view is destroyed before the AppState it was built on is replaced, and only then are
    // a new state and view made. This lets one test call show several times.
    void show(Preview preview) {
        testing::qtTestApplication();
        view_.reset();
        state_ = std::make_unique<AppState>(loop_, preview);
        DesktopActions actions;
        // Each desktop action appends one line to requests_. A missing tab or step is written as
        // "-", so the tests can compare against plain string lists.
        actions.openURL = [this](const std::string& url) { requests_.push_back("url " + url); };
        actions.revealFolder = [this](const std::filesystem::path& folder) {
            requests_.push_back("reveal " + folder.string());
        };
        actions.openSettings = [this](const std::optional<std::string>& tab) {
            requests_.push_back("settings " + tab.value_or("-"));
        };
        actions.openSetup = [this](const std::optional<std::string>& step) {
            requests_.push_back("setup " + step.value_or("-"));
        };
        actions.quit = [this] { requests_.push_back("quit"); };
        view_ = std::make_unique<MenuView>(*state_, actions);
        // The view gets a fixed 360 × 700 size, so its layout does not depend on the platform's
        // default size.
        view_->resize(360, 700);
    }

    // The live widget of that name (the column is rebuilt on changes; old ones are hidden).
    template <class Widget>
    Widget* find(const char* name) {
        // isVisibleTo is measured against the view and not the screen, so this also works before
        // the view is shown.
        for (Widget* widget : view_->findChildren<Widget*>(name)) {
            if (widget->isVisibleTo(view_.get())) return widget;
        }
        return nullptr;
    }
    // Several visible labels can share one name, as each recent row has its own "recentDetail". So
    // this returns all of them, in the order findChildren gives them.
    std::vector<std::string> texts(const char* name) {
        std::vector<std::string> all;
        for (QLabel* label : view_->findChildren<QLabel*>(name)) {
            if (label->isVisibleTo(view_.get())) all.push_back(label->text().toStdString());
        }
        return all;
    }
    std::string text(const char* name) {
        QLabel* label = find<QLabel>(name);
        // "(absent)" stands in for a missing label, so a failed comparison prints something
        // readable instead of crashing on a null pointer.
        return label ? label->text().toStdString() : "(absent)";
    }
    bool present(const char* name) { return find<QWidget>(name) != nullptr; }

    // The same pumped loop is handed to each AppState that show makes.
    testing::PumpedMainLoop loop_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<MenuView> view_;
    std::vector<std::string> requests_;
};

TEST_F(MenuViewTest, EachPreviewStateShowsItsTextsAndControls) {
    struct Case {
        Preview preview;
        std::vector<std::pair<const char*, std::string>> labels;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    // labels are matched by membership among the visible labels of that name. shown and hidden
    // check only whether a visible widget of that name exists.
    const std::vector<Case> cases = {
        {Preview::idle,
         {{"headerPill", "Watching"},
          {"headerCaption", "Slack \u00b7 Chrome \u00b7 Zoom \u00b7 Teams"},
          {"shortcutHint", "Or press Alt+1 in any app"},
          {"voiceStatus", "Voice off"}},
         {"startButton", "recentRow", "micPicker", "projectPicker", "voiceSwitch"},
         {"setupBanner", "meetingPrompt", "heroClock", "stopButton", "errorNotice"}},
        {Preview::setupNeeded,
         {{"headerPill", "Setup needed"},
          {"headerCaption", "Complete setup to auto-record & upload"},
          {"bannerText",
           "To auto-record and upload meetings, connect your API key for automatic uploads."}},
         {"setupBanner", "openSetupButton"},
         {"recentRow", "uploadProblem"}},
        {Preview::recordingMeeting,
         {{"heroTitle", "Zoom"}, {"heroClock", "0:12:34"}, {"projectCapsule", "Alfa"}},
         {"stopButton", "keepGoingButton", "micMeter", "systemMeter", "projectMenu"},
         {"startButton", "headerPill", "silentWarning", "projectPicker"}},
        {Preview::silentSystemWarning,
         {{"heroClock", "1:02:05"}},
         {"silentWarning", "stopButton"},
         {"startButton"}},
        {Preview::meetingDetected,
         {{"bannerTitle", "Zoom meeting detected"},
          {"bannerText",
           "Start recording now? Quorel will stop automatically when the call ends."}},
         {"meetingPrompt", "startMeetingButton", "ignoreMeetingButton"},
         {"heroClock"}},
        {Preview::uploading,
         {{"headerPill", "Uploading"}},
         {"recentRow", "spinner"},
         {"setupBanner"}},
        {Preview::noMicrophone,
         {{"noticeText", "The selected microphone is not connected."}},
         {"errorNotice", "startButton"},
         {"heroClock"}},
    };
    // show rebuilds the state and the view for each case, so nothing from an earlier preview
    // carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AppState::previewName(c.preview)));
        show(c.preview);
        for (const auto& [name, expected] : c.labels) {
            const auto all = texts(name);
            EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end())
                << name << " should read \"" << expected << "\"";
        }
        for (const char* name : c.shown) EXPECT_TRUE(present(name)) << name << " missing";
        for (const char* name : c.hidden) EXPECT_FALSE(present(name)) << name << " shown";
    }
}

TEST_F(MenuViewTest, RecordingClockHasASpokenLabelAndTicksInPlace) {
    show(Preview::silentSystemWarning);
    QLabel* clock = find<QLabel>("heroClock");
    ASSERT_NE(clock, nullptr);
    // The clock's text reads 1:02:05 in this preview. Its accessible name spells the same time out
    // in hours, minutes and seconds.
    EXPECT_EQ(clock->accessibleName().toStdString(), "Recording time 1 hour 2 minutes 5 seconds");
    QLabel* title = find<QLabel>("heroTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Zoom");
}

TEST_F(MenuViewTest, RecentRecordingsShowTheirUploadStateAndButtons) {
    show(Preview::uploading);
    const auto details = texts("recentDetail");
    const std::vector<std::string> expected = {"01:25 \u00b7 Queued \u00b7 0/6",
                                               "01:58 \u00b7 Uploading 3/8",
                                               "30:34 \u00b7 Uploaded", "45:12 \u00b7 Uploaded"};
    // The order is compared exactly, so this also checks newest first and the limit of four rows.
    EXPECT_EQ(details, expected) << "the first four recordings, newest first";
    // Uploaded recordings offer the web page; every one with local audio its folder.
    int webButtons = 0, folderButtons = 0;
    // Only visible tool buttons are counted. Two "Uploaded" rows give two web buttons, and all
    // four rows have a folder button.
    for (auto* button : view_->findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(view_.get())) continue;
        webButtons += button->objectName() == "openWebButton";
        folderButtons += button->objectName() == "revealButton";
    }
    EXPECT_EQ(webButtons, 2);
    EXPECT_EQ(folderButtons, 4);
    // find returns the first visible reveal button. The request must name that recording's folder.
    find<QToolButton>("revealButton")->click();
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0], "reveal /tmp/quorel-preview/20260302-1420-b9c0");
}

TEST_F(MenuViewTest, ControlsCallTheController) {
    show(Preview::idle);
    // The meetings menu sets the mode; the view follows.
    QPushButton* meetings = find<QPushButton>("meetingsButton");
    ASSERT_NE(meetings, nullptr);
    // In button text Qt turns "&&" into a single shown "&". So this is the item "Auto-record &
    // stop" with the ampersand escaped so it is not taken as a shortcut key.
    EXPECT_EQ(meetings->text().toStdString(), "Auto-record && stop");
    QAction* off = nullptr;
    int modes = 0;
    // Every action in a group is counted as a mode, and each group must be exclusive, so that
    // exactly one mode is checked at a time.
    for (QAction* action : meetings->menu()->actions()) {
        if (action->text() == "Off") off = action;
        // One of three: the modes are radio items of one exclusive group.
        if (action->actionGroup()) {
            ++modes;
            EXPECT_TRUE(action->actionGroup()->isExclusive());
        }
    }
    EXPECT_EQ(modes, 3);
    ASSERT_NE(off, nullptr);
    off->trigger();
    EXPECT_EQ(state_->settings().meetingDetectionMode, MeetingDetectionMode::off);
    // After turning detection off, the header pill and caption must change at once, without
    // pumping the loop.
    EXPECT_EQ(text("headerPill"), "Ready");
    EXPECT_EQ(text("headerCaption"), "Automatic detection off");

    // The microphone and the next project.
    QComboBox* mic = find<QComboBox>("micPicker");
    ASSERT_NE(mic, nullptr);
    ASSERT_EQ(mic->count(), 2);
    // Emitting activated directly stands in for a user's choice, since setCurrentIndex alone does
    // not emit it. Index 1 must select that ALSA input.
    mic->activated(1);
    EXPECT_EQ(state_->microphones().selectedMicUID(),
              std::optional<std::string>("alsa_input.pci-analog-stereo"));
    QComboBox* project = find<QComboBox>("projectPicker");
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->itemText(0).toStdString(), "No project");
    // Index 0 is "No project", so index 2 must map to project "p-beta".
    project->activated(2);
    EXPECT_EQ(state_->recording().nextProjectId(), std::optional<std::string>("p-beta"));

    // The voice switch is the setting.
    QCheckBox* voice = find<QCheckBox>("voiceSwitch");
    ASSERT_NE(voice, nullptr);
    voice->click();
    // The idle preview shows "Voice off", so a single click must turn listening on.
    EXPECT_TRUE(state_->settings().listeningEnabled);

    // The footer asks the desktop.
    find<QPushButton>("healthCheckButton")->click();
    find<QPushButton>("settingsButton")->click();
    find<QPushButton>("quitButton")->click();
    // The requests must come in click order. None of the three footer buttons passes a tab or a
    // step.
    EXPECT_EQ(requests_, (std::vector<std::string>{"setup -", "settings -", "quit"}));
}

TEST_F(MenuViewTest, NoMicrophoneDisablesStarting) {
    show(Preview::noMicrophone);
    QComboBox* mic = find<QComboBox>("micPicker");
    ASSERT_NE(mic, nullptr);
    // With no microphone, the picker shows a placeholder item and is disabled. Start is disabled
    // too.
    EXPECT_EQ(mic->currentText().toStdString(), "No microphone found");
    EXPECT_FALSE(mic->isEnabled());
    QPushButton* start = find<QPushButton>("startButton");
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
}

// The controls and the meters each start at one x position, whatever their names.
TEST_F(MenuViewTest, ControlsAndMetersLineUp) {
    show(Preview::idle);
    // The view is shown so that its layouts give the children real geometry before positions are
    // compared.
    view_->show();
    // left returns −1 for a missing widget, so the EXPECT_GT checks catch an absent control
    // instead of comparing two −1s as equal.
    const auto left = [this](const char* name) {
        QWidget* widget = find<QWidget>(name);
        return widget ? widget->mapTo(view_.get(), QPoint(0, 0)).x() : -1;
    };
    EXPECT_GT(left("micPicker"), 0);
    EXPECT_EQ(left("meetingsButton"), left("micPicker"));
    EXPECT_EQ(left("projectPicker"), left("micPicker"));
    // show replaces the view, and the new one must be shown again before its meters have
    // positions.
    show(Preview::recordingMeeting);
    view_->show();
    EXPECT_GT(left("micMeter"), 0);
    EXPECT_EQ(left("systemMeter"), left("micMeter"));
    EXPECT_EQ(left("projectMenu"), left("micPicker")) << "the running project's menu is as wide";
}

// A change that arrives while the pointer rests on a control waits until the pointer leaves it,
// so a click aimed at Start or Stop lands on it.
TEST_F(MenuViewTest, NothingMovesUnderAPointerRestingOnAControl) {
    show(Preview::idle);
    view_->show();
    QPushButton* start = find<QPushButton>("startButton");
    ASSERT_NE(start, nullptr);
    const QPoint onStart = start->mapToGlobal(start->rect().center());
    // The real cursor is moved onto Start's centre. The next assertion guards the test itself: if
    // the platform does not move the pointer, the rest would prove nothing.
    QCursor::setPos(onStart);
    ASSERT_EQ(QApplication::widgetAt(onStart), start) << "the test's pointer is not on Start";

    // The mode change would normally rebuild the column and change the header pill from "Watching"
    // to "Ready". Here it must only mark a rebuild as pending and keep the same Start button.
    state_->preferences().setMeetingDetectionMode(MeetingDetectionMode::off);
    EXPECT_TRUE(view_->rebuildPending());
    EXPECT_EQ(find<QPushButton>("startButton"), start) << "rebuilt under the pointer";
    EXPECT_EQ(text("headerPill"), "Watching");

    // Moving the pointer 50 px past the view's right edge takes it off every control. That is what
    // lets the pending rebuild run.
    QCursor::setPos(view_->mapToGlobal(QPoint(view_->width() + 50, 0)));
    QElapsedTimer waited;
    waited.start();
    // Qt events are processed in slices of up to 50 ms for at most 3 s. The rebuild is expected to
    // run from the event loop, not at once.
    while (view_->rebuildPending() && waited.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(view_->rebuildPending());
    EXPECT_EQ(text("headerPill"), "Ready");
}

}  // namespace
}  // namespace quorel
