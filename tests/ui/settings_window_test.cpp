// The settings window rendered off screen: on preview states for its texts and what shows when,
// and on the controller with scripted services for what each control changes (in the controller
// and in the settings file).

#include "ui/settings_window.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>

#include <fstream>
#include <set>
#include <sstream>

#include "controller/app_state_fixture.h"
#include "core/meeting_detection/meeting_catalog.h"
#include "core/upload/upload_worker_support.h"
#include "support/pumped_main_loop.h"
#include "support/qt_test_application.h"
#include "ui/settings_style.h"

namespace quorel::testing {
namespace {

// Looks a descendant up by object name and type. When none matches, the test gets a non-fatal
// failure naming the control and the caller gets null, so the helpers below check the pointer or
// assert on it before using it.
template <class Widget>
Widget* child(QWidget& window, const char* name) {
    auto* widget = window.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << "no " << name;
    return widget;
}

// Shown as far as the window goes (the window itself need not be on screen).
bool shown(QWidget& window, const char* name) {
    // A missing name is reported through child(). isVisibleTo(&window) asks whether the widget
    // would show if the window did, so a control on a tab page that is not current counts as not
    // shown, because that page itself is hidden.
    QWidget* widget = child<QWidget>(window, name);
    return widget && widget->isVisibleTo(&window);
}

Tint tintOf(QWidget& window, const char* name) {
    auto* label = child<QLabel>(window, name);
    // Reads the label's dynamic property "tint" and casts its int to Tint. A label without the
    // property gives toInt() of an invalid QVariant, which is 0. A missing label falls back to
    // Tint::normal after child() has recorded the failure.
    return label ? static_cast<Tint>(label->property("tint").toInt()) : Tint::normal;
}

std::string text(QWidget& window, const char* name) {
    // Labels come first and their text is returned as it is. Only buttons and group-box titles go
    // through the ampersand check below.
    if (auto* label = window.findChild<QLabel*>(name)) return label->text().toStdString();
    // Buttons and titles write "&" as "&&": a single one would mark the keyboard mnemonic and
    // not show.
    const auto shownAsWritten = [](QString raw) {
        // Works on a copy, so raw keeps its doubled ampersands for the next step. Once every "&&"
        // is removed, any '&' left is a lone mnemonic marker, which this rejects. For example,
        // "Audio && Storage" passes, while "Setup & Check" written with one ampersand fails.
        EXPECT_FALSE(QString(raw).remove("&&").contains('&')) << raw.toStdString();
        // Turns each doubled ampersand into one, giving the text a user reads: "Run Setup &&
        // Health Check…" becomes "Run Setup & Health Check…".
        return raw.replace("&&", "&").toStdString();
    };
    // QAbstractButton covers push buttons, check boxes and radio buttons alike, so all of them go
    // through the ampersand rule.
    if (auto* button = window.findChild<QAbstractButton*>(name)) {
        return shownAsWritten(button->text());
    }
    if (auto* box = window.findChild<QGroupBox*>(name)) return shownAsWritten(box->title());
    // No label, button or group box has this name. The empty string returned also makes the
    // caller's comparison fail, so the mismatch shows as well.
    ADD_FAILURE() << "no text control " << name;
    return {};
}

// Lists a combo box's entries in their order. A missing combo gives an empty list after child()
// has recorded the failure.
std::vector<std::string> items(QWidget& window, const char* name) {
    std::vector<std::string> texts;
    if (auto* combo = child<QComboBox>(window, name)) {
        for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    }
    return texts;
}

// Picks the entry with this text, as a user would.
void choose(QWidget& window, const char* name, const QString& entry) {
    auto* combo = child<QComboBox>(window, name);
    ASSERT_NE(combo, nullptr);
    // findText matches exactly and case-sensitively by default, so the entry must be spelled as
    // shown, size suffix included. Otherwise the index is -1 and the assertion below stops the
    // test.
    const int index = combo->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    // setCurrentIndex emits only the index-change signals, and none at all when the entry is
    // already current. Emitting activated as well reaches handlers that listen only for user
    // choices, as a real pick would.
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

void click(QWidget& window, const char* name) {
    auto* button = child<QAbstractButton>(window, name);
    ASSERT_NE(button, nullptr);
    // QAbstractButton::click() does nothing on a disabled button. Asserting first turns a disabled
    // control into a named failure instead of a step that passes silently without effect.
    ASSERT_TRUE(button->isEnabled()) << name;
    // click() goes through press, release and clicked, and toggles a checkable button. Radio
    // buttons and check boxes therefore change state as if the user clicked them.
    button->click();
}

// --- on preview states ---

class SettingsWindowPreviewTest : public ::testing::Test {
  protected:
    // Called in the constructor so that it runs before any test body builds a widget.
    SettingsWindowPreviewTest() { qtTestApplication(); }

    std::unique_ptr<SettingsWindow> open(AppState& state) {
        auto window = std::make_unique<SettingsWindow>(state, actions_);
        // Shows the window and then delivers pending events, so layouts, sizes and visibility are
        // settled before the test reads them.
        window->show();
        QCoreApplication::processEvents();
        return window;
    }

    // Declared before actions_ and so destroyed after it. The preview AppState each test builds
    // runs on this loop.
    PumpedMainLoop loop_;
    DesktopActions actions_;
};

TEST_F(SettingsWindowPreviewTest, TabsInOrderAndSelectedByName) {
    AppState state(loop_, AppState::PreviewState::idle);
    auto window = open(state);
    // Tab labels keep the "&&" form here, because tabText returns the raw text and this test does
    // not pass it through text().
    auto* tabs = child<QTabWidget>(*window, "settingsTabs");
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> labels;
    for (int i = 0; i < tabs->count(); ++i) labels.push_back(tabs->tabText(i).toStdString());
    // "&&" is how a tab writes "&".
    EXPECT_EQ(labels, (std::vector<std::string>{"General", "Meetings", "Audio && Storage",
                                                "Voice && Shortcuts"}));
    // As large as its largest tab: no tab changes the window's size.
    const QSize size = window->size();
    // The window is at least its size hint in both dimensions, which is what lets every tab fit
    // without a resize.
    EXPECT_GE(size.width(), window->sizeHint().width());
    EXPECT_GE(size.height(), window->sizeHint().height());

    struct Case {
        const char* asked;
        const char* selected;
    };
    // The requested name and the tab expected after it. "connection" is an alias that lands on
    // "general". "nonsense" comes right after "voice" and leaves "voice" selected, so an unknown
    // name keeps the current tab instead of moving it.
    const Case cases[] = {
        {"voice", "voice"}, {"meetings", "meetings"},  {"audio", "audio"}, {"general", "general"},
        {"audio", "audio"}, {"connection", "general"}, {"voice", "voice"}, {"nonsense", "voice"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        window->showTab(c.asked);
        EXPECT_EQ(window->currentTab(), c.selected);
        // Delivers any resize that switching pages might cause before the size is compared with
        // the first one.
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), size);
    }
}

// Every labelled row of every section and tab puts its control at the same distance from the
// window's edge, so that the column neither differs between tabs nor moves when a row (such as
// "Safe to Free", shown only when something is) comes or goes.
TEST_F(SettingsWindowPreviewTest, ControlsLineUpAcrossSectionsAndTabs) {
    AppState state(loop_, AppState::PreviewState::idle);
    auto window = open(state);
    std::set<int> columns;
    int rows = 0;
    for (const char* tab : {"general", "meetings", "audio", "voice"}) {
        SCOPED_TRACE(tab);
        window->showTab(tab);
        QCoreApplication::processEvents();
        // findChildren also returns forms on hidden tabs. The isVisible check below skips their
        // rows, so each pass measures only the tab shown at that moment.
        for (QFormLayout* form : window->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
                QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
                if (!label || !label->widget() || !label->widget()->isVisible() || !field) {
                    continue;
                }
                // A field's geometry is relative to the widget the form lays out, which is the
                // label's parent. Mapping it to the window makes the x values comparable across
                // sections and tabs.
                const QWidget* holder = label->widget()->parentWidget();
                columns.insert(holder->mapTo(window.get(), field->geometry().topLeft()).x());
                ++rows;
            }
        }
    }
    // A floor on the number of measured rows, so that a search that finds nothing cannot pass with
    // an empty or one-element set.
    EXPECT_GE(rows, 12);
    // All measured rows must share one x. A second value means some section or tab starts its
    // controls elsewhere.
    EXPECT_EQ(columns.size(), 1U) << "control columns at " << ::testing::PrintToString(columns);
}

TEST_F(SettingsWindowPreviewTest, EveryTabShowsItsTexts) {
    AppState state(loop_, AppState::PreviewState::idle);
    auto window = open(state);
    struct Case {
        const char* control;
        std::string text;
    };
    // Expected texts as a user reads them. text() has already turned "&&" back into "&" for
    // buttons and titles.
    const Case cases[] = {
        {"startupSection", "Startup & Presence"},
        {"launchAtLoginSwitch", "Launch Quorel at Login"},
        {"showPillSwitch", "Show Floating Recording Pill"},
        {"showPillCaption",
         "Always-on-top compact pill while recording. Never steals focus. X11 and Wayland offer "
         "no way to hide a window from screen capture, so it shows in Zoom, Slack, and Meet "
         "screen shares."},
        {"workspaceSection", "Quorel Workspace & Uploads"},
        {"saveKeyButton", "Save"},
        {"removeKeyButton", "Remove"},
        {"testConnectionButton", "Test Connection"},
        {"openWebSettingsButton", "Open Web Settings…"},
        {"runSetupButton", "Run Setup & Health Check…"},
        {"connectionStatus", "Key saved · not verified yet"},
        {"detectionSection", "Automatic Detection"},
        {"autoStopSwitch", "Stop automatically when the meeting ends"},
        {"watchedAppsSection", "Watched Meeting Apps"},
        {"liveProcessesSection", "Live Audio Process Detector"},
        {"liveProcessesEmpty", "No active audio processes detected right now."},
        {"refreshLiveButton", "Refresh"},
        {"liveProcessesFooter",
         "Shows the PipeWire audio streams Quorel sees right now (including helper subprocesses "
         "for Slack, Chrome, Zoom, and Teams)."},
        {"audioSection", "Audio Capture & Permissions"},
        {"micPermissionStatus", "Granted"},
        {"runAudioCheckButton", "Run Audio Check…"},
        {"storageSection", "Local Storage & Logs"},
        {"storageUsed", "0 bytes (3 recordings)"},
        {"refreshStorageButton", "Refresh"},
        {"openRecordingsButton", "Open Recordings Folder"},
        {"showLogsButton", "Show Diagnostic Logs"},
        {"storageFooter",
         "Local audio files are never deleted until Quorel confirms every segment is durably "
         "stored on the server."},
        {"shortcutSection", "Global Shortcut"},
        {"shortcutKeys", "Alt+1"},
        {"shortcutDetail", " from any app"},
        {"voiceSection", "Offline Voice Commands"},
        {"listeningSwitch", "Listen for “Quorel” voice commands (optional)"},
        {"modelDownloadButton", "Download"},
        {"voiceFooter",
         "Voice commands run locally via Whisper and are off by default so automatic meeting "
         "detection stays lightweight."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(text(*window, c.control), c.text);
    }
    // The mode is one of three: radio buttons of one exclusive group.
    std::set<QButtonGroup*> modeGroups;
    // The three mode choices, each with its label. Their group pointers go into a set, so one
    // shared group leaves exactly one entry.
    for (const auto& [name, label] : std::vector<std::pair<const char*, std::string>>{
             {"meetingMode_automatic", "Auto-record & stop"},
             {"meetingMode_prompt", "Ask before recording"},
             {"meetingMode_off", "Off"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(*window, name), label);
        auto* radio = child<QRadioButton>(*window, name);
        ASSERT_NE(radio, nullptr);
        modeGroups.insert(radio->group());
        // Only the radio whose suffix equals toString of the current detection mode may be
        // checked. For example, mode automatic checks "meetingMode_automatic" and no other.
        EXPECT_EQ(
            radio->isChecked(),
            std::string(name) ==
                "meetingMode_" + std::string(toString(state.settings().meetingDetectionMode)));
    }
    ASSERT_EQ(modeGroups.size(), 1U);
    ASSERT_NE(*modeGroups.begin(), nullptr);
    // An exclusive group lets only one mode be checked at a time. A null group would fail the
    // assertion just above.
    EXPECT_TRUE((*modeGroups.begin())->exclusive());
    EXPECT_EQ(items(*window, "gracePicker"),
              (std::vector<std::string>{"15 seconds", "20 seconds", "30 seconds", "45 seconds"}));
    EXPECT_EQ(
        items(*window, "retentionPicker"),
        (std::vector<std::string>{"30 days after upload", "90 days after upload", "Keep forever"}));
    EXPECT_EQ(items(*window, "speechModelPicker"),
              (std::vector<std::string>{"Accurate (large-v3-turbo, 574 MB)", "Fast (small, 190 MB)",
                                        "Built-in (commands only, no download)"}));
    EXPECT_EQ(items(*window, "micPicker"),
              (std::vector<std::string>{"USB Headset Microphone", "Built-in Audio Analog Stereo"}));
    EXPECT_EQ(child<QLineEdit>(*window, "apiServerField")->placeholderText().toStdString(),
              "https://api.quorel.tarnwick.ai");
    EXPECT_EQ(child<QLineEdit>(*window, "webURLField")->placeholderText().toStdString(),
              "Auto-derived from API server");
    // Each shown app group has a check box named "meetingGroup_" plus the group id, checked
    // exactly when that id is in the enabled set.
    for (const MeetingAppGroup& group : MeetingCatalog::shownAppGroups()) {
        SCOPED_TRACE(group.id);
        auto* toggle = child<QCheckBox>(*window, ("meetingGroup_" + group.id).c_str());
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->isChecked(), state.settings().enabledMeetingGroupIDs.contains(group.id));
    }
    EXPECT_EQ(tintOf(*window, "micPermissionStatus"), Tint::green);
    EXPECT_EQ(tintOf(*window, "shortcutDetail"), Tint::secondary);
    auto* remove = child<QPushButton>(*window, "removeKeyButton");
    // Compares the button's text colour in its palette with the style's red for that same widget,
    // so a theme change still matches.
    EXPECT_EQ(remove->palette().color(QPalette::ButtonText),
              SettingsStyle::color(*remove, Tint::red));
}

// What each preview state shows: key placeholder and Remove, the connection line, the
// microphone picker and its hint, microphone access.
TEST_F(SettingsWindowPreviewTest, StatesShowTheirRows) {
    struct Case {
        AppState::PreviewState state;
        const char* keyPlaceholder;
        bool removeShown;
        const char* connection;
        bool micEnabled;
        bool micHint;
        const char* permission;
        Tint permissionTint;
    };
    // Each preview state paired with what the key field, connection line, microphone picker, hint
    // and permission line should show.
    const Case cases[] = {
        {AppState::PreviewState::idle, "Saved in keyring", true, "Key saved · not verified yet",
         true, false, "Granted", Tint::green},
        {AppState::PreviewState::setupNeeded, "qrl_…", false, "No API key saved", true, false,
         "Granted", Tint::green},
        // During a recording the microphone stays as it is, and the hint says why.
        {AppState::PreviewState::recordingMeeting, "Saved in keyring", true,
         "Key saved · not verified yet", false, true, "Granted", Tint::green},
        // No microphone at all: nothing to pick, and still no permission to ask for.
        {AppState::PreviewState::noMicrophone, "Saved in keyring", true,
         "Key saved · not verified yet", false, false, "Granted", Tint::green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AppState::previewName(c.state));
        // A fresh state and window for each case, so nothing carries over from the previous
        // preview.
        AppState state(loop_, c.state);
        auto window = open(state);
        EXPECT_EQ(child<QLineEdit>(*window, "apiKeyField")->placeholderText().toStdString(),
                  c.keyPlaceholder);
        EXPECT_EQ(child<QLineEdit>(*window, "apiKeyField")->echoMode(), QLineEdit::Password);
        // The key is never shown in the field. The placeholder alone says whether one is saved.
        EXPECT_TRUE(child<QLineEdit>(*window, "apiKeyField")->text().isEmpty());
        EXPECT_EQ(shown(*window, "removeKeyButton"), c.removeShown);
        EXPECT_EQ(text(*window, "connectionStatus"), c.connection);
        EXPECT_EQ(tintOf(*window, "connectionStatus"), Tint::secondary);
        // The audio tab must be current, because shown() reports controls on hidden tab pages as
        // not shown.
        window->showTab("audio");
        EXPECT_EQ(child<QComboBox>(*window, "micPicker")->isEnabled(), c.micEnabled);
        EXPECT_EQ(shown(*window, "micHint"), c.micHint);
        // The placeholder entry is checked only when the preview has no devices at all.
        if (state.microphones().devices().empty()) {
            EXPECT_EQ(items(*window, "micPicker"), std::vector<std::string>{"No microphone found"});
        }
        EXPECT_EQ(text(*window, "micPermissionStatus"), c.permission);
        EXPECT_EQ(tintOf(*window, "micPermissionStatus"), c.permissionTint);
        // Nothing is prunable in the previews.
        EXPECT_FALSE(shown(*window, "prunableBytes"));
    }
}

TEST_F(SettingsWindowPreviewTest, SaveNeedsAKeyThatIsNotBlank) {
    AppState state(loop_, AppState::PreviewState::idle);
    auto window = open(state);
    auto* field = child<QLineEdit>(*window, "apiKeyField");
    auto* save = child<QPushButton>(*window, "saveKeyButton");
    // Whitespace of any kind counts as blank. " qrl_key " enables Save because something remains
    // after trimming. setText emits textChanged but not textEdited, so the button follows plain
    // text changes.
    for (const auto& [typed, enabled] : std::vector<std::pair<QString, bool>>{
             {"", false}, {"   ", false}, {"\t \n", false}, {" qrl_key ", true}, {"k", true}}) {
        SCOPED_TRACE(typed.toStdString());
        field->setText(typed);
        EXPECT_EQ(save->isEnabled(), enabled);
    }
}

TEST_F(SettingsWindowPreviewTest, DetectionOffHidesAutoStopAndKeepsItsValues) {
    AppState state(loop_, AppState::PreviewState::idle);
    auto window = open(state);
    window->showTab("meetings");
    choose(*window, "gracePicker", "45 seconds");
    // Turns auto-stop off, and together with the 45-second grace this gives values that differ
    // from the assertion below. A later reappearance with these values shows they were kept while
    // the row was hidden.
    child<QCheckBox>(*window, "autoStopSwitch")->click();
    ASSERT_FALSE(state.settings().autoStopOnMeetingEnd);
    struct Step {
        const char* mode;
        MeetingDetectionMode value;
        bool shown;
    };
    // Off hides the auto-stop switch and grace picker. Prompt and automatic bring them back. Going
    // off twice checks that hiding repeatedly loses nothing.
    const Step steps[] = {{"meetingMode_off", MeetingDetectionMode::off, false},
                          {"meetingMode_prompt", MeetingDetectionMode::prompt, true},
                          {"meetingMode_off", MeetingDetectionMode::off, false},
                          {"meetingMode_automatic", MeetingDetectionMode::automatic, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        click(*window, step.mode);
        EXPECT_EQ(state.settings().meetingDetectionMode, step.value);
        EXPECT_TRUE(child<QRadioButton>(*window, step.mode)->isChecked());
        EXPECT_EQ(shown(*window, "autoStopSwitch"), step.shown);
        EXPECT_EQ(shown(*window, "gracePicker"), step.shown);
        if (step.shown) {
            // When the rows reappear, the switch is still off and the grace is still 45 seconds,
            // as they were set before any mode change.
            EXPECT_FALSE(child<QCheckBox>(*window, "autoStopSwitch")->isChecked());
            EXPECT_EQ(child<QComboBox>(*window, "gracePicker")->currentText(), "45 seconds");
        }
    }
}

TEST_F(SettingsWindowPreviewTest, ModelRowFollowsThePickedModel) {
    AppState state(loop_, AppState::PreviewState::idle);
    auto window = open(state);
    window->showTab("voice");
    struct Case {
        const char* model;
        bool downloadShown;
        bool downloadedShown;
    };
    // A preview has no models on disk; the built-in recogniser needs none.
    const Case cases[] = {{"Fast (small, 190 MB)", true, false},
                          {"Built-in (commands only, no download)", false, true},
                          {"Accurate (large-v3-turbo, 574 MB)", true, false}};
    // A sized model with nothing on disk offers Download. The built-in one shows as already
    // downloaded. Progress and problem rows stay hidden, because no download is running.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        choose(*window, "speechModelPicker", c.model);
        EXPECT_EQ(shown(*window, "modelDownloadButton"), c.downloadShown);
        EXPECT_EQ(shown(*window, "modelDownloaded"), c.downloadedShown);
        EXPECT_FALSE(shown(*window, "modelProgress"));
        EXPECT_FALSE(shown(*window, "modelProblem"));
    }
}

// --- on the controller with scripted services ---

class SettingsWindowTest : public AppStateTest {
  protected:
    SettingsWindowTest() {
        qtTestApplication();
        // Two scripted microphones exist before the controller is built, so the picker starts with
        // both.
        devices_->devices = {kMic, kHeadset};
        // The log file lives in this test's own folder, with 1 << 20 (1,048,576) passed as the
        // logger's second argument.
        logger_ = std::make_unique<AppLogger>(logs_.path() / "quorel.log", 1 << 20);
        // Runs when make() builds the controller's services. It points logging at this test's
        // logger, records opened addresses and scripts the keyring.
        customize_ = [this](AppServices& services) {
            services.logger = logger_.get();
            services.openURL = [this](const std::string& url) { opened_.push_back(url); };
            services.syncConfig.storeKey =
                [this](const std::string& key) -> std::optional<std::string> {
                // Guarded by keysMutex_, and storedKeys() reads under the same lock. The key is
                // recorded before success is decided, so failed saves also appear in storedKeys_.
                std::lock_guard lock(keysMutex_);
                storedKeys_.push_back(key);
                // Returning no message means stored. Any string is the keyring's error, which the
                // window folds into its status line.
                if (keyStoreWorks_) return std::nullopt;
                return std::string("The keyring is locked and could not be unlocked");
            };
        };
        actions_.openSetup = [this](const std::optional<std::string>& step) {
            // A call without a step is recorded as "(none)", so runs with and without a step stay
            // distinguishable in setupSteps_.
            setupSteps_.push_back(step.value_or("(none)"));
        };
        actions_.revealFolder = [this](const fs::path& folder) { revealed_.push_back(folder); };
    }

    ~SettingsWindowTest() override {
        // The window observes the controller, and the controller logs to this test's logger.
        window_.reset();
        state_.reset();
        // state_ belongs to the base fixture, whose members are destroyed after this class's
        // logger_. Resetting state_ here, then pumping briefly, lets the controller's queued work
        // finish while the logger it writes to still exists.
        loop_.pumpFor(50ms);
    }

    void open(const std::function<void(AppSettings&)>& change = {}) {
        // make() applies the optional change to the settings before the controller starts, and the
        // window is built on that controller.
        make(change);
        window_ = std::make_unique<SettingsWindow>(*state_, actions_);
        window_->show();
        QCoreApplication::processEvents();
    }

    std::string settingsFile() const {
        // Reads settings.json as raw text. A file not yet written gives an empty string, so find()
        // returns npos for every key.
        std::ifstream in(config_.path() / "settings.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> storedKeys() {
        std::lock_guard lock(keysMutex_);
        // Returns a copy under the lock, so callers can compare it without holding keysMutex_.
        return storedKeys_;
    }

    TestFolder logs_;
    std::unique_ptr<AppLogger> logger_;
    DesktopActions actions_;
    std::unique_ptr<SettingsWindow> window_;
    std::vector<std::string> opened_;
    std::vector<std::string> setupSteps_;
    std::vector<fs::path> revealed_;
    std::mutex keysMutex_;
    std::vector<std::string> storedKeys_;
    // Read by the storeKey script at call time. Each step sets it before clicking, to decide
    // whether that save succeeds.
    bool keyStoreWorks_ = true;
};

// Each control changes its setting in the controller, and the settings file gets its key.
TEST_F(SettingsWindowTest, ControlsChangeTheSettingsAndTheFile) {
    open();
    // The first of all groups, not only of shown ones, whose switch is then unticked. This
    // presumes the group starts enabled and has a switch.
    const std::string firstGroup = MeetingCatalog::appGroups().front().id;
    const std::string groupSwitch = "meetingGroup_" + firstGroup;
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool(const AppSettings&)> took;
        const char* key;
    };
    // Each case names a control action, a check on the settings afterwards and a text fragment
    // that must reach settings.json only through that action.
    const std::vector<Case> cases = {
        {"pill switch", [&] { child<QCheckBox>(*window_, "showPillSwitch")->click(); },
         [](const AppSettings& s) { return !s.showRecordingHUD; }, "\"showRecordingHUD\""},
        {"auto-stop switch", [&] { child<QCheckBox>(*window_, "autoStopSwitch")->click(); },
         [](const AppSettings& s) { return !s.autoStopOnMeetingEnd; }, "\"autoStopOnMeetingEnd\""},
        {"grace picker", [&] { choose(*window_, "gracePicker", "30 seconds"); },
         [](const AppSettings& s) { return s.stopGraceSeconds == 30; }, "\"stopGraceSeconds\": 30"},
        {"mode choice", [&] { click(*window_, "meetingMode_prompt"); },
         [](const AppSettings& s) {
             return s.meetingDetectionMode == MeetingDetectionMode::prompt;
         },
         "\"prompt\""},
        {"group switch", [&] { child<QCheckBox>(*window_, groupSwitch.c_str())->click(); },
         [&](const AppSettings& s) { return !s.enabledMeetingGroupIDs.contains(firstGroup); },
         "\"enabledMeetingGroupIDs\""},
        {"retention picker", [&] { choose(*window_, "retentionPicker", "Keep forever"); },
         [](const AppSettings& s) { return s.retentionPolicy == RetentionPolicy::forever; },
         "\"forever\""},
        {"microphone picker", [&] { choose(*window_, "micPicker", "Headset"); },
         [](const AppSettings& s) { return s.selectedMicUID == kHeadset.uid; }, "\"headset_mic\""},
        {"voice switch", [&] { child<QCheckBox>(*window_, "listeningSwitch")->click(); },
         [](const AppSettings& s) { return s.listeningEnabled; }, "\"listeningEnabled\""},
        {"model picker", [&] { choose(*window_, "speechModelPicker", "Fast (small, 190 MB)"); },
         [](const AppSettings& s) { return s.voiceModel == VoiceModel::small; }, "\"small\""},
        {"web dashboard",
         [&] {
             auto* field = child<QLineEdit>(*window_, "webURLField");
             field->setText("https://dash.example.org");
             // setText does not emit textEdited, so the edit signal is emitted by hand, as typing
             // would emit it.
             Q_EMIT field->textEdited(field->text());
         },
         // The override belongs to the project sync, which writes it itself.
         [&](const AppSettings&) {
             // This value is checked on the archive, not in AppSettings.
             return state_->archive().webURLOverride() == "https://dash.example.org";
         },
         "\"https://dash.example.org\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases run in order and the file only grows. Asserting each key absent beforehand proves
        // that the action just taken wrote it.
        ASSERT_EQ(settingsFile().find(c.key), std::string::npos) << "already stored";
        c.act();
        EXPECT_TRUE(c.took(state_->settings()));
        EXPECT_NE(settingsFile().find(c.key), std::string::npos) << settingsFile();
    }
}

TEST_F(SettingsWindowTest, ServerAddressIsAppliedOnReturnAndClose) {
    open();
    auto* field = child<QLineEdit>(*window_, "apiServerField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), state_->archive().serverURL());
    int updates = 0;
    // Counts settings notifications only, so each step can tell whether the applied address
    // actually changed something.
    state_->addObserver(
        [&](AppState::Property p) { updates += p == AppState::Property::settings; });
    struct Step {
        const char* typed;
        bool byReturn;
        std::string server;
        bool changes;
    };
    // The first address is trimmed and applied on close. The second trims to the same address, so
    // the file still has it but nothing changes. The third is applied by Return.
    const Step steps[] = {
        {"  https://api.example.com \n", false, "https://api.example.com", true},
        {" https://api.example.com ", false, "https://api.example.com", false},
        {"https://api.other.example", true, "https://api.other.example", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        // The previous step may have closed the window, so it is shown again before typing.
        window_->show();
        QCoreApplication::processEvents();
        updates = 0;
        field->setText(step.typed);
        // Typing alone applies nothing.
        EXPECT_EQ(updates, 0);
        if (step.byReturn) {
            Q_EMIT field->returnPressed();
        } else {
            window_->close();
        }
        EXPECT_EQ(state_->archive().serverURL(), step.server);
        EXPECT_EQ(updates > 0, step.changes);
        // The trimmed address appears quoted in the file after every step, including the one that
        // changed nothing.
        EXPECT_NE(settingsFile().find("\"" + step.server + "\""), std::string::npos);
    }
    // Opening again starts from the address in use.
    window_->close();
    window_->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text().toStdString(), "https://api.other.example");
}

TEST_F(SettingsWindowTest, KeyIsClearedOnlyWhenStored) {
    open();
    auto* field = child<QLineEdit>(*window_, "apiKeyField");
    ASSERT_NE(field, nullptr);
    // The saved key is known only after the controller has checked the keyring, so the test waits
    // for it before expecting Remove.
    ASSERT_TRUE(pumpUntil([&] { return state_->archive().hasAPIKey(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(*window_, "removeKeyButton"));

    struct Step {
        const char* button;
        const char* typed;
        bool works;
        std::string stored;
        std::string left;
    };
    // A good save stores the trimmed key and clears the field. A failed save keeps the typed text
    // so it can be retried. Remove stores an empty key.
    const Step steps[] = {
        {"saveKeyButton", " qrl_new ", true, "qrl_new", ""},
        {"saveKeyButton", "qrl_other", false, "qrl_other", "qrl_other"},
        {"removeKeyButton", "", true, "", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button + std::string(" ") + step.typed);
        keyStoreWorks_ = step.works;
        // Counted before the click, so the wait below ends only when this step's store call has
        // happened.
        const std::size_t before = storedKeys().size();
        field->setText(step.typed);
        click(*window_, step.button);
        ASSERT_TRUE(pumpUntil([&] { return storedKeys().size() > before; }));
        // The store call may return before its outcome reaches the window. Pumping a little longer
        // lets the field and status line update.
        loop_.pumpFor(100ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(storedKeys().back(), step.stored);
        EXPECT_EQ(field->text().toStdString(), step.left);
        if (!step.works) {
            // The keyring's own message sits in the middle of the status line.
            EXPECT_EQ(text(*window_, "connectionStatus"),
                      "Could not save the API key in the keyring; the previous key is unchanged. "
                      "The keyring is locked and could not be unlocked. Is a keyring (GNOME "
                      "Keyring or KWallet) running and unlocked? Or set QUOREL_API_KEY.");
            EXPECT_EQ(tintOf(*window_, "connectionStatus"), Tint::orange);
        }
    }
}

TEST_F(SettingsWindowTest, ConnectionTestShowsItsResult) {
    open();
    child<QLineEdit>(*window_, "apiServerField")->setText("https://api.example.com");
    // Clicking the button applies the address typed in the field before the test runs, even
    // without Return or close.
    click(*window_, "testConnectionButton");
    // The typed address was applied first.
    EXPECT_EQ(state_->archive().serverURL(), "https://api.example.com");
    ASSERT_TRUE(pumpUntil([&] { return state_->archive().lastConnectionTest().has_value(); }));
    QCoreApplication::processEvents();
    const auto& result = *state_->archive().lastConnectionTest();
    EXPECT_FALSE(result.ok);
    // The status line shows the result's message verbatim, and here the result is a failure,
    // tinted orange.
    EXPECT_EQ(text(*window_, "connectionStatus"), result.message);
    EXPECT_EQ(tintOf(*window_, "connectionStatus"), Tint::orange);
    // The button is enabled again once a result has arrived.
    EXPECT_TRUE(child<QPushButton>(*window_, "testConnectionButton")->isEnabled());
}

// Without a key, the status says where the key goes: the field above it, not "in Settings".
TEST_F(SettingsWindowTest, WithoutAKeyTheStatusPointsAtTheKeyField) {
    // Copies the current hook into the lambda, so the new one can call it and then replace only
    // storedKey. Capturing customize_ by reference would make the new hook call itself.
    customize_ = [base = customize_](AppServices& services) {
        base(services);
        services.syncConfig.storedKey = [] { return std::optional<std::string>(); };
    };
    open();
    click(*window_, "testConnectionButton");
    ASSERT_TRUE(pumpUntil([&] { return state_->archive().lastConnectionTest().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(*window_, "connectionStatus"),
              "Add an API key above to connect and upload recordings.");
}

TEST_F(SettingsWindowTest, TheStorageLineCountsOneRecordingInTheSingular) {
    // Recordings are created in the storage root before the controller starts.
    testing::makeRecording(root_.path(), "0190a1b2-0000-7000-8000-000000000001");
    open();
    click(*window_, "refreshStorageButton");
    // The storage line updates asynchronously after Refresh, so the test waits for the expected
    // suffix and prints the last text if it never comes.
    EXPECT_TRUE(pumpUntil([&] {
        return text(*window_, "storageUsed").ends_with(" (1 recording)");
    })) << text(*window_, "storageUsed");
    // A second recording added after opening shows only after another Refresh, and is then counted
    // in the plural.
    testing::makeRecording(root_.path(), "0190a1b2-0000-7000-8000-000000000002");
    click(*window_, "refreshStorageButton");
    EXPECT_TRUE(pumpUntil([&] {
        return text(*window_, "storageUsed").ends_with(" (2 recordings)");
    })) << text(*window_, "storageUsed");
}

TEST_F(SettingsWindowTest, ButtonsAskTheDesktop) {
    open();
    // The address is typed but neither Return nor close follows. The web settings address opened
    // next still comes from this typed server.
    child<QLineEdit>(*window_, "apiServerField")->setText("https://api.example.com");
    click(*window_, "openWebSettingsButton");
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/settings"});
    click(*window_, "runSetupButton");
    click(*window_, "runAudioCheckButton");
    // Run Setup asks for no particular step, and the audio check asks for the "audio" step.
    EXPECT_EQ(setupSteps_, (std::vector<std::string>{"(none)", "audio"}));
    click(*window_, "openRecordingsButton");
    click(*window_, "showLogsButton");
    // The recordings root is revealed first, then the folder the logger writes to.
    EXPECT_EQ(revealed_, (std::vector<fs::path>{root_.path(), logs_.path()}));
}

TEST_F(SettingsWindowTest, LiveListShowsTheFirstEightProcesses) {
    std::vector<AudioStream> streams;
    // Twelve processes with the same executable, each with a capturing stream. A playing stream is
    // added for the first process as well, which must not make a thirteenth entry.
    for (int i = 0; i < 12; ++i) {
        proc_.add(300 + i, 1, "/opt/zoom/zoom");
        streams.push_back(capturing(300 + i, {}));
    }
    streams.push_back(playing(300, {}));
    streams_->set(streams);
    // Detection off: only the window's own reading fills the list.
    open([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    ASSERT_TRUE(pumpUntil([&] { return state_->meetings().liveAudioProcesses().size() == 12; }));
    QCoreApplication::processEvents();
    const auto rows = window_->findChildren<QWidget*>("liveProcessRow");
    // Twelve processes are known, but the window builds at most eight rows.
    ASSERT_EQ(rows.size(), 8);
    auto* firstBadge = rows.front()->findChild<QLabel*>("liveProcessBadge");
    ASSERT_NE(firstBadge, nullptr);
    EXPECT_EQ(rows.front()->findChild<QLabel*>("liveProcessName")->text(), "Zoom");
    EXPECT_EQ(rows.front()->findChild<QLabel*>("liveProcessWatched")->text(), "Watched");
    EXPECT_EQ(text(*window_, "refreshLiveButton"), "Refresh Live Detector");
    // The empty-state label is absent from the window, not merely hidden, while the list has
    // entries.
    EXPECT_EQ(window_->findChild<QLabel*>("liveProcessesEmpty"), nullptr);

    // The list empties with the next reading.
    nobodyInCall();
    // Another reading, with no audio streams left, empties the list. The button then goes back to
    // its short label.
    click(*window_, "refreshLiveButton");
    ASSERT_TRUE(pumpUntil([&] { return state_->meetings().liveAudioProcesses().empty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->findChildren<QWidget*>("liveProcessRow").isEmpty());
    EXPECT_EQ(text(*window_, "refreshLiveButton"), "Refresh");
}

TEST_F(SettingsWindowTest, MicrophoneListFollowsTheDevices) {
    open();
    window_->showTab("audio");
    EXPECT_EQ(items(*window_, "micPicker"),
              (std::vector<std::string>{"Test Microphone", "Headset"}));
    struct Step {
        std::vector<InputDevice> devices;
        std::vector<std::string> listed;
        bool enabled;
    };
    const Step steps[] = {
        {{kHeadset}, {"Headset"}, true},
        {{}, {"No microphone found"}, false},
        {{kMic, kHeadset}, {"Test Microphone", "Headset"}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.listed.front());
        // A non-empty list names its first device as the second argument. An empty one passes
        // nullopt.
        devices_->set(step.devices,
                      step.devices.empty() ? std::nullopt : std::optional(step.devices[0].uid));
        // The device change reaches the controller asynchronously, so the test waits for it before
        // reading the picker.
        ASSERT_TRUE(pumpUntil([&] { return state_->microphones().devices() == step.devices; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(items(*window_, "micPicker"), step.listed);
        // With no devices, the picker holds only its placeholder entry and is disabled.
        EXPECT_EQ(child<QComboBox>(*window_, "micPicker")->isEnabled(), step.enabled);
    }
}

TEST_F(SettingsWindowTest, ShortcutSaysWhenItIsNotAvailable) {
    // No global shortcut service: the shortcut cannot be registered.
    open();
    // The test services register no shortcut, so the keys are still shown, and the detail line
    // turns orange to say the shortcut does not work here.
    ASSERT_FALSE(state_->shortcutAvailable());
    EXPECT_EQ(text(*window_, "shortcutKeys"), "Alt+1");
    EXPECT_EQ(text(*window_, "shortcutDetail"), " is not available on this desktop");
    EXPECT_EQ(tintOf(*window_, "shortcutDetail"), Tint::orange);
}

}  // namespace
}  // namespace quorel::testing
