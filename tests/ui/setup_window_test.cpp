// The setup and health-check window rendered off screen: from the controller's preview states,
// and from a controller with scripted captures, a scripted project list server and a scripted
// login item.

#include "ui/setup_window.h"

#include <gtest/gtest.h>

#include <QtGui/QKeySequence>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>

#include <atomic>
#include <mutex>

#include "controller/app_state_fixture.h"
#include "core/meeting_detection/meeting_catalog.h"
#include "core/projects/web_url_resolver.h"
#include "support/log_in_temporary_folder.h"
#include "support/qt_test_application.h"
#include "ui/setup_banner.h"
#include "ui/setup_level_bar.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Preview = AppState::PreviewState;

// The controller logs through the shared application log: keep it out of the user's folder.
const auto* const logEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::LogInTemporaryFolder);

// The window's control of that name and type (the window's own widget classes have no meta
// object of their own, hence the dynamic_cast).
template <class Widget>
Widget& child(QWidget& window, const char* name) {
    // findChild searches every descendant by object name and returns the first one of QWidget
    // type. A name that belongs to a widget of another type also counts as missing. Throwing,
    // instead of returning null, ends the test with the missing name in gtest's report of the
    // uncaught exception.
    auto* widget = dynamic_cast<Widget*>(window.findChild<QWidget*>(QString::fromLatin1(name)));
    if (!widget) throw std::runtime_error(std::string("no control named ") + name);
    return *widget;
}

// Returns the text as a user sees it. For buttons, mnemonic markers are stripped. For a
// SetupBanner, its own text is used. Anything else is read as a QLabel, so a control of any other
// type makes child throw.
std::string textOf(QWidget& window, const char* name) {
    QWidget* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
    if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
        // As shown: "&&" is an ampersand, a single "&" marks a shortcut and is not shown.
        QString text = button->text().replace(QLatin1String("&&"), QLatin1String("\x01"));
        text.remove(QLatin1Char('&'));
        return text.replace(QLatin1String("\x01"), QLatin1String("&")).toStdString();
    }
    // Checked after the button case, so a control that is both would be read as a button.
    if (auto* banner = dynamic_cast<SetupBanner*>(widget)) return banner->text().toStdString();
    return child<QLabel>(window, name).text().toStdString();
}

// isVisibleTo looks only at the hidden flags from the widget up to the window. The answer
// therefore does not depend on whether the off-screen window is really mapped.
bool shown(QWidget& window, const char* name) {
    return child<QWidget>(window, name).isVisibleTo(&window);
}

// The window of a preview state, shown off screen.
struct PreviewWindow {
    // state is built from loop in the initializer list; this works only because loop is declared
    // before state. The Qt application must exist before any widget is created, hence the call
    // ahead of make_unique.
    explicit PreviewWindow(Preview preview) : state(loop, preview) {
        testing::qtTestApplication();
        window = std::make_unique<SetupWindow>(state, DesktopActions{});
        window->show();
    }
    testing::PumpedMainLoop loop;
    AppState state;
    // Declared last, so it is destroyed first and never outlives the state it shows.
    std::unique_ptr<SetupWindow> window;
};

// For each preview, the window must open at the expected step. An unknown step name passed to
// showStep must leave that step unchanged.
TEST(SetupWindowPreviewTest, OpensAtTheFirstStepNotYetDone) {
    const std::pair<Preview, const char*> cases[] = {
        {Preview::setupNeeded, "connect"},  // no API key
        {Preview::noMicrophone, "audio"},   // a key, but no microphone
        {Preview::idle, "meetings"},        // both
    };
    for (const auto& [preview, step] : cases) {
        SCOPED_TRACE(std::string(AppState::previewName(preview)));
        // A fresh window per case, so a step change in one case cannot carry into the next.
        PreviewWindow preview_(preview);
        EXPECT_EQ(preview_.window->step(), step);
        preview_.window->showStep("no-such-step");
        EXPECT_EQ(preview_.window->step(), step);
    }
}

TEST(SetupWindowPreviewTest, TheConnectStepShowsItsTextsAndControls) {
    PreviewWindow preview(Preview::setupNeeded);
    SetupWindow& window = *preview.window;
    window.showStep("connect");
    EXPECT_EQ(window.windowTitle().toStdString(), "Quorel Setup & Health Check");
    EXPECT_EQ(textOf(window, "setupTitle"), "Quorel Setup & Health Check");
    EXPECT_EQ(textOf(window, "setupSubtitle"),
              "Record every Slack, Chrome, Zoom & Teams meeting and upload automatically.");
    EXPECT_EQ(textOf(window, "stepPill-connect"), "Connect");
    EXPECT_EQ(textOf(window, "stepPill-audio"), "Audio & Access");
    EXPECT_EQ(textOf(window, "stepPill-meetings"), "Meetings");
    // No key yet: connecting is not done; the audio step is (a microphone is connected).
    EXPECT_FALSE(child<QPushButton>(window, "stepPill-connect").property("done").toBool());
    EXPECT_TRUE(child<QPushButton>(window, "stepPill-audio").property("done").toBool());
    EXPECT_TRUE(child<QPushButton>(window, "stepPill-connect").property("current").toBool());

    auto& server = child<QLineEdit>(window, "serverURLField");
    EXPECT_EQ(server.placeholderText().toStdString(), WebURLResolver::defaultAPIServer);
    EXPECT_EQ(server.text().toStdString(), preview.state.archive().serverURL());
    auto& key = child<QLineEdit>(window, "apiKeyField");
    EXPECT_EQ(key.echoMode(), QLineEdit::Password);
    EXPECT_EQ(key.placeholderText().toStdString(), "Paste your API key (qrl_…)");
    EXPECT_EQ(textOf(window, "getAPIKeyButton"), "Get API Key in Quorel…");
    EXPECT_EQ(textOf(window, "testConnectionButton"), "Test Connection");
    // A whitespace-only key counts as no key, so the label stays "Test Connection". Any non-blank
    // text switches it to the save-and-test wording, compared here in its shown form.
    key.setText(" \t ");
    EXPECT_EQ(textOf(window, "testConnectionButton"), "Test Connection");
    key.setText("qrl_new");
    EXPECT_EQ(textOf(window, "testConnectionButton"), "Save & Test Connection");
    EXPECT_FALSE(shown(window, "keySavedLabel"));
    EXPECT_FALSE(shown(window, "connectionSpinner"));
    EXPECT_FALSE(shown(window, "connectionBanner"));
    EXPECT_EQ(textOf(window, "backButton"), "Skip for Now");
    EXPECT_EQ(textOf(window, "continueButton"), "Continue");
}

// The window is as large as its tallest step needs: nothing scrolls or is cut off, and going from
// step to step keeps its size (the layout audit checks each step's content).
TEST(SetupWindowPreviewTest, TheWindowFitsEveryStepAndKeepsItsSize) {
    PreviewWindow preview(Preview::setupNeeded);
    SetupWindow& window = *preview.window;
    // Lets pending layout requests settle before the size is read.
    QApplication::processEvents();
    const QSize size = window.size();
    EXPECT_GE(size.width(), 540);
    EXPECT_TRUE(window.findChildren<QScrollArea*>().isEmpty());
    // The loop ends back at the opening step, so a size change on returning to it is also caught.
    for (const char* step : {"audio", "meetings", "connect"}) {
        SCOPED_TRACE(step);
        window.showStep(step);
        QApplication::processEvents();
        EXPECT_EQ(window.size(), size);
        // Neither the size hint nor the height needed at this width may exceed the height the
        // window has.
        EXPECT_GE(size.height(), window.sizeHint().height());
        EXPECT_GE(size.height(), window.heightForWidth(size.width()));
    }
}

// The icon tile shows its symbol in the accent colour: it was empty where the symbol's drawing
// did not render.
TEST(SetupWindowPreviewTest, TheIconTileShowsItsSymbol) {
    PreviewWindow preview(Preview::setupNeeded);
    // Reads the rendered tile as an image so its pixels can be counted.
    const QImage icon = child<QLabel>(*preview.window, "setupIcon").pixmap().toImage();
    ASSERT_FALSE(icon.isNull());
    const QColor accent = preview.window->palette().color(QPalette::Highlight);
    int drawn = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            // Counts nearly opaque pixels whose hue is within 20 degrees of the accent.
            // QColor::hue() is -1 for greys, so grey pixels match only a grey accent.
            drawn += pixel.alpha() > 200 && std::abs(pixel.hue() - accent.hue()) < 20;
        }
    }
    // More than a tenth of the tile must be drawn. For a 64×64 tile, 4096 / 10 = 409, so at least
    // 410 pixels must match.
    EXPECT_GT(drawn, icon.width() * icon.height() / 10);
}

// In the idle preview a key is already stored, so the field invites replacement rather than entry.
TEST(SetupWindowPreviewTest, AStoredKeyIsNamedInThePlaceholderAndBesideTheButton) {
    PreviewWindow preview(Preview::idle);
    SetupWindow& window = *preview.window;
    window.showStep("connect");
    EXPECT_EQ(child<QLineEdit>(window, "apiKeyField").placeholderText().toStdString(),
              "Saved in the keyring (paste a new key to replace)");
    EXPECT_TRUE(shown(window, "keySavedLabel"));
    EXPECT_EQ(textOf(window, "keySavedLabel"), "Key saved in the keyring");
    EXPECT_TRUE(child<QPushButton>(window, "stepPill-connect").property("done").toBool());
}

// In the preview states the check's result appears right after the click, with no pumping of the
// loop.
TEST(SetupWindowPreviewTest, TheAudioStepShowsTheMicrophoneAndThePreviewCheckPasses) {
    PreviewWindow preview(Preview::idle);
    SetupWindow& window = *preview.window;
    window.showStep("audio");
    EXPECT_EQ(window.step(), "audio");
    EXPECT_EQ(textOf(window, "micStatusPill"), "Connected");
    EXPECT_FALSE(shown(window, "recheckMicButton"));
    EXPECT_EQ(textOf(window, "runAudioCheckButton"), "Run 3-Second Audio Check");
    EXPECT_TRUE(child<QPushButton>(window, "runAudioCheckButton").isEnabled());
    EXPECT_FALSE(shown(window, "audioCheckMeters"));
    EXPECT_FALSE(shown(window, "audioCheckResult1"));
    EXPECT_EQ(textOf(window, "backButton"), "Back");

    // The button is clicked directly, with no event pumping before the results are read.
    child<QPushButton>(window, "runAudioCheckButton").click();
    EXPECT_TRUE(shown(window, "audioCheckResult1"));
    EXPECT_EQ(textOf(window, "audioCheckResult1"), "Microphone signal verified.");
    EXPECT_EQ(textOf(window, "audioCheckResult2"), "System audio capture verified!");
    EXPECT_EQ(child<SetupBanner>(window, "audioCheckResult2").tint(), Tint::green);
}

// The noMicrophone preview already opens at the audio step, so no showStep is needed.
TEST(SetupWindowPreviewTest, WithoutAMicrophoneTheCheckCannotRun) {
    PreviewWindow preview(Preview::noMicrophone);
    SetupWindow& window = *preview.window;
    EXPECT_EQ(textOf(window, "micStatusPill"), "Not found");
    EXPECT_TRUE(shown(window, "recheckMicButton"));
    EXPECT_FALSE(child<QPushButton>(window, "runAudioCheckButton").isEnabled());
}

TEST(SetupWindowPreviewTest, TheMeetingsStepShowsTheSettings) {
    PreviewWindow preview(Preview::setupNeeded);
    SetupWindow& window = *preview.window;
    window.showStep("meetings");
    EXPECT_EQ(textOf(window, "launchAtLoginSwitch"), "Launch Quorel at Login");
    EXPECT_TRUE(child<QCheckBox>(window, "launchAtLoginSwitch").isChecked());
    EXPECT_FALSE(shown(window, "launchAtLoginBanner"));
    // One of three modes: radio buttons of one exclusive group.
    const char* const modes[] = {"meetingMode-automatic", "meetingMode-prompt", "meetingMode-off"};
    const char* const labels[] = {"Auto-record & stop", "Ask before recording", "Off"};
    // Exactly one mode is checked: index 1, the prompt mode, in this preview.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(modes[i]);
        auto& radio = child<QRadioButton>(window, modes[i]);
        EXPECT_EQ(textOf(window, modes[i]), labels[i]);
        EXPECT_EQ(radio.isChecked(), i == 1);
        ASSERT_NE(radio.group(), nullptr);
        EXPECT_TRUE(radio.group()->exclusive());
        // Every radio shares the first one's group, so Qt's exclusive group unchecks the others on
        // each click.
        EXPECT_EQ(radio.group(), child<QRadioButton>(window, modes[0]).group());
    }
    EXPECT_TRUE(shown(window, "autoStopSwitch"));
    EXPECT_EQ(textOf(window, "recordingPillSwitch"), "Show compact floating recording pill");
    // Every shown group needs a checkbox and a detail label, both named after the group's id, and
    // each starts checked.
    for (const MeetingAppGroup& group : MeetingCatalog::shownAppGroups()) {
        const std::string name = "meetingGroup-" + group.id;
        auto& toggle = child<QCheckBox>(window, name.c_str());
        // Shown as written: an "&" in a group's name marks no mnemonic.
        EXPECT_EQ(textOf(window, name.c_str()), group.name);
        // An empty mnemonic means Qt finds no single "&" in the raw text, so any ampersand in the
        // name was doubled.
        EXPECT_TRUE(QKeySequence::mnemonic(toggle.text()).isEmpty()) << group.name;
        EXPECT_TRUE(toggle.isChecked()) << group.id;
        EXPECT_EQ(textOf(window, ("meetingGroupDetail-" + group.id).c_str()), group.detail);
    }
    // Without a Linux version, FaceTime, Safari, Arc and Orion are not offered.
    EXPECT_EQ(textOf(window, "meetingGroup-other"), "Webex & Chat");
    EXPECT_EQ(textOf(window, "meetingGroupDetail-browsers"),
              "Brave, Edge, Firefox, Vivaldi, Opera");
    EXPECT_EQ(textOf(window, "continueButton"), "Finish Setup");
}

// A project list server that answers every request with two projects, counting the keys it got.
class ListServer final : public ProjectListTransport {
  public:
    // Shared between the test and the server through shared_ptr. The fixture can still read it
    // after the transport has been handed to the services. The mutex guards every access to keys.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> keys;
    };
    explicit ListServer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // Ignores the address and the stop token. Each call records its key, then answers 200 with two
    // projects; the connect test expects "2 projects" from this.
    ProjectListReply fetch(const std::string&, std::string_view key,
                           std::stop_token) const noexcept override {
        std::lock_guard lock(log_->mutex);
        // fetch is const, but the log lives behind a pointer, so it can still be appended to.
        log_->keys.emplace_back(key);
        return ProjectListReply::answer(
            200, R"({"projects": [{"id": "a", "name": "Alfa", "voiceAliases": []},
                               {"id": "b", "name": "Beta", "voiceAliases": []}]})");
    }

  private:
    std::shared_ptr<Log> log_;
};

// A login item that remembers what it was asked.
class ScriptedLoginItem final : public LaunchAtLogin {
  public:
    // refresh does nothing, so the status changes only through setEnabled.
    Status status() const override { return status_; }
    std::optional<std::string> lastError() const override { return error_; }
    void refresh() override {}
    // Every request is recorded, failed ones included. A failure keeps the previous status and
    // sets the error. A success clears the error and sets the new status.
    void setEnabled(bool on) override {
        requests.push_back(on);
        if (fail) {
            error_ = "Could not write the autostart entry.";
            return;
        }
        error_.reset();
        status_ = on ? Status::enabled : Status::notRegistered;
    }
    std::vector<bool> requests;
    bool fail = false;

  private:
    Status status_ = Status::notRegistered;
    std::optional<std::string> error_;
};

// The hook gives the built services the scripted project server, a key store backed by keys_, and
// the scripted login item.
class SetupWindowTest : public testing::AppStateTest {
  protected:
    SetupWindowTest() {
        testing::qtTestApplication();
        customize_ = [this](AppServices& services) {
            services.projectTransport = std::make_unique<ListServer>(requests_);
            // Each lambda captures keys_ by value, so it shares the one Keys object that the test
            // body reads and changes under the same mutex.
            services.syncConfig.storedKey = [keys = keys_]() -> std::optional<std::string> {
                std::lock_guard lock(keys->mutex);
                return keys->stored;
            };
            services.syncConfig.storeKey =
                [keys = keys_](const std::string& key) -> std::optional<std::string> {
                std::lock_guard lock(keys->mutex);
                ++keys->writes;
                // Every call counts as a write. A failing write returns the message and leaves the
                // stored key as it was; success is reported as nullopt.
                if (keys->failWrites) {
                    return std::string(
                        "No keyring is running: the Secret Service cannot be reached on the D-Bus "
                        "session bus (no such name)");
                }
                keys->stored = key;
                return std::nullopt;
            };
            // A raw pointer to the fixture's own member, valid while the fixture lives.
            services.launchAtLogin = &loginItem_;
        };
    }
    // The window is destroyed first, while the state it was built on and the scripted services
    // still exist.
    ~SetupWindowTest() override { window_.reset(); }

    void open() {
        // make() must build state_ with the customized services before the window can be made from
        // it.
        make();
        DesktopActions actions;
        // Opened addresses are recorded instead of being opened, so tests can compare them.
        actions.openURL = [this](const std::string& url) { opened_.push_back(url); };
        window_ = std::make_unique<SetupWindow>(*state_, actions);
        window_->show();
        // The start-up reads of the key and the list are over.
        loop_.pumpFor(700ms);
    }

    std::size_t requestCount() {
        std::lock_guard lock(requests_->mutex);
        return requests_->keys.size();
    }

    // stored starts empty, meaning no key is in the store. writes counts every attempt, failed
    // ones included.
    struct Keys {
        std::mutex mutex;
        std::optional<std::string> stored;
        int writes = 0;
        bool failWrites = false;
    };
    std::shared_ptr<ListServer::Log> requests_ = std::make_shared<ListServer::Log>();
    std::shared_ptr<Keys> keys_ = std::make_shared<Keys>();
    ScriptedLoginItem loginItem_;
    std::vector<std::string> opened_;
    std::unique_ptr<SetupWindow> window_;
};

// Both fields carry surrounding whitespace that must be trimmed. The address is committed as soon
// as the button is clicked; the connection test finishes later on the loop.
TEST_F(SetupWindowTest, SavingAKeyStoresItTrimmedAndTestsTheConnection) {
    open();
    SetupWindow& window = *window_;
    EXPECT_EQ(window.step(), "connect");
    child<QLineEdit>(window, "serverURLField").setText("  https://archive.example.test  ");
    child<QLineEdit>(window, "apiKeyField").setText("  qrl_new \n");
    child<QPushButton>(window, "testConnectionButton").click();
    EXPECT_EQ(state_->archive().serverURL(), "https://archive.example.test");
    ASSERT_TRUE(pumpUntil([&] { return state_->archive().lastConnectionTest().has_value(); }, 5s));
    // rfind at position 0 is a starts-with test; whatever follows the project count is not
    // checked.
    EXPECT_EQ(textOf(window, "connectionBanner").rfind("Connected · 2 projects", 0), 0U)
        << textOf(window, "connectionBanner");
    EXPECT_EQ(child<SetupBanner>(window, "connectionBanner").tint(), Tint::green);
    {
        std::lock_guard lock(keys_->mutex);
        EXPECT_EQ(keys_->stored, "qrl_new");
    }
    // After a successful save the field is cleared and the saved-key label takes its place.
    EXPECT_TRUE(child<QLineEdit>(window, "apiKeyField").text().isEmpty());
    EXPECT_TRUE(shown(window, "keySavedLabel"));
    EXPECT_TRUE(child<QPushButton>(window, "testConnectionButton").isEnabled());
    // The connect pill is marked done only some time after the test result arrives, hence the
    // polling.
    ASSERT_TRUE(pumpUntil(
        [&] { return child<QPushButton>(window, "stepPill-connect").property("done").toBool(); },
        3s));
}

TEST_F(SetupWindowTest, AKeyThatCannotBeStoredIsReportedAndNotTested) {
    // Set before open, so the start-up read finds the old key and every write fails.
    keys_->stored = "qrl_old";
    keys_->failWrites = true;
    open();
    SetupWindow& window = *window_;
    // Counts the requests made at start-up, so that only new ones are judged.
    const std::size_t before = requestCount();
    child<QLineEdit>(window, "apiKeyField").setText("qrl_new");
    // Emitting returnPressed directly takes the same save-then-test path as the button.
    child<QLineEdit>(window, "apiKeyField").returnPressed();
    ASSERT_TRUE(pumpUntil([&] { return shown(window, "connectionBanner"); }, 5s));
    // What failed, why, and what to do about it.
    const std::string failure =
        "Could not save the API key in the keyring; the previous key is unchanged. No keyring is "
        "running: the Secret Service cannot be reached on the D-Bus session bus (no such name). "
        "Is a keyring (GNOME Keyring or KWallet) running and unlocked? Or set QUOREL_API_KEY.";
    EXPECT_EQ(textOf(window, "connectionBanner"), failure);
    EXPECT_EQ(child<SetupBanner>(window, "connectionBanner").tint(), Tint::red);
    // Gives a test started in the background time to reach the server before checking that none
    // did.
    loop_.pumpFor(200ms);
    EXPECT_EQ(requestCount(), before) << "a key that was not stored was tested";

    // A blank key tests the stored one without touching the keyring; its outcome replaces the
    // message.
    keys_->failWrites = false;
    // Whitespace only counts as blank, so the stored key is tested and the keyring is not written.
    child<QLineEdit>(window, "apiKeyField").setText("   ");
    child<QPushButton>(window, "testConnectionButton").click();
    ASSERT_TRUE(pumpUntil([&] { return requestCount() > before; }, 5s));
    EXPECT_TRUE(pumpUntil([&] { return textOf(window, "connectionBanner") != failure; }, 5s));
    // Still one: only the earlier failed save touched the keyring.
    EXPECT_EQ(keys_->writes, 1);
    // The lock is held until the end of the test, while the last recorded key is read.
    std::lock_guard lock(requests_->mutex);
    EXPECT_EQ(requests_->keys.back(), "qrl_old");
}

TEST_F(SetupWindowTest, TheDashboardLinkCommitsTheAddressAndOpensItsSettingsPage) {
    open();
    // The trailing space must be trimmed when the address is committed.
    child<QLineEdit>(*window_, "serverURLField").setText("https://api.example.test ");
    child<QPushButton>(*window_, "getAPIKeyButton").click();
    EXPECT_EQ(state_->archive().serverURL(), "https://api.example.test");
    // The opened page is the settings page of the host without its "api." prefix, derived from the
    // committed address.
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.test/settings"});
}

TEST_F(SetupWindowTest, TheMeetingsControlsChangeTheSettings) {
    open();
    SetupWindow& window = *window_;
    window.showStep("meetings");
    // Unchecked because the scripted login item starts as not registered, unlike the preview.
    EXPECT_FALSE(child<QCheckBox>(window, "launchAtLoginSwitch").isChecked());
    child<QCheckBox>(window, "launchAtLoginSwitch").click();
    EXPECT_EQ(loginItem_.requests, std::vector<bool>{true});
    EXPECT_TRUE(child<QCheckBox>(window, "launchAtLoginSwitch").isChecked());

    loginItem_.fail = true;
    // The failing disable is still recorded, while the item's status stays enabled and its error
    // appears in the banner.
    child<QCheckBox>(window, "launchAtLoginSwitch").click();
    EXPECT_TRUE(shown(window, "launchAtLoginBanner"));
    EXPECT_EQ(textOf(window, "launchAtLoginBanner"), "Could not write the autostart entry.");

    // Auto-stop applies only while detection is on, so switching off hides it and automatic shows
    // it again.
    child<QRadioButton>(window, "meetingMode-off").click();
    EXPECT_EQ(state_->settings().meetingDetectionMode, MeetingDetectionMode::off);
    EXPECT_FALSE(shown(window, "autoStopSwitch"));
    child<QRadioButton>(window, "meetingMode-automatic").click();
    EXPECT_EQ(state_->settings().meetingDetectionMode, MeetingDetectionMode::automatic);
    EXPECT_FALSE(child<QRadioButton>(window, "meetingMode-off").isChecked());
    EXPECT_TRUE(shown(window, "autoStopSwitch"));

    // Both switches are checked against their current values, so the test does not depend on
    // defaults.
    const bool autoStop = state_->settings().autoStopOnMeetingEnd;
    child<QCheckBox>(window, "autoStopSwitch").click();
    EXPECT_EQ(state_->settings().autoStopOnMeetingEnd, !autoStop);
    const bool pill = state_->settings().showRecordingHUD;
    child<QCheckBox>(window, "recordingPillSwitch").click();
    EXPECT_EQ(state_->settings().showRecordingHUD, !pill);

    // The first group of the full catalog, which must start enabled for the click to turn it off.
    const MeetingAppGroup& group = MeetingCatalog::appGroups().front();
    const std::string name = "meetingGroup-" + group.id;
    ASSERT_TRUE(state_->settings().enabledMeetingGroupIDs.contains(group.id));
    child<QCheckBox>(window, name.c_str()).click();
    EXPECT_FALSE(state_->settings().enabledMeetingGroupIDs.contains(group.id));
    EXPECT_FALSE(child<QCheckBox>(window, name.c_str()).isChecked());
}

TEST_F(SetupWindowTest, TheAudioCheckMovesTheMetersAndReportsBothTracks) {
    // plan_ scripts the fixture's captures. The microphone still carries a signal, so the two
    // tracks end with different results.
    plan_.systemAmplitude = 0;  // nothing plays on the computer
    open();
    SetupWindow& window = *window_;
    window.showStep("audio");
    child<QPushButton>(window, "runAudioCheckButton").click();
    // While the check runs, the meters and the hint show and the button is disabled.
    EXPECT_TRUE(shown(window, "audioCheckMeters"));
    EXPECT_TRUE(shown(window, "audioCheckHint"));
    EXPECT_EQ(textOf(window, "audioCheckHint"), "Speak or play audio…");
    EXPECT_FALSE(child<QPushButton>(window, "runAudioCheckButton").isEnabled());
    float highestMic = 0;
    float highestSystem = 0;
    int highestProgress = 0;
    // Levels are sampled at each pump and their maxima kept, because the meters are hidden once
    // the check ends.
    ASSERT_TRUE(pumpUntil(
        [&] {
            highestMic = std::max(highestMic, child<SetupLevelBar>(window, "micLevelBar").level());
            highestSystem =
                std::max(highestSystem, child<SetupLevelBar>(window, "systemLevelBar").level());
            highestProgress = std::max(highestProgress,
                                       child<QProgressBar>(window, "audioCheckProgress").value());
            return !state_->selfTestState().isRunning();
        },
        6s));
    EXPECT_GT(highestMic, 0.7F);
    // A silent system track must leave its meter at exactly zero.
    EXPECT_EQ(highestSystem, 0.0F);
    EXPECT_GT(highestProgress, 800);
    EXPECT_FALSE(shown(window, "audioCheckMeters"));
    EXPECT_EQ(textOf(window, "audioCheckResult1"), "Microphone signal verified.");
    // No system audio gets a neutral secondary tint, neither green nor red.
    EXPECT_EQ(child<SetupBanner>(window, "audioCheckResult2").tint(), Tint::secondary);
    EXPECT_EQ(textOf(window, "audioCheckResult2").rfind("No system audio played", 0), 0U);
    // The button is enabled again once the check is over.
    EXPECT_TRUE(child<QPushButton>(window, "runAudioCheckButton").isEnabled());
}

TEST_F(SetupWindowTest, ClosingTheWindowStopsARunningCheck) {
    open();
    window_->showStep("audio");
    child<QPushButton>(*window_, "runAudioCheckButton").click();
    loop_.pumpFor(300ms);
    // The check must still be running when the window closes, or the test would prove nothing.
    ASSERT_TRUE(state_->selfTestState().isRunning());
    window_->close();
    // The self-test returns to idle during close, with no pumping needed.
    EXPECT_EQ(state_->selfTestState(), SelfTestState::idle());
    // Reopened, the audio step shows neither meters nor old results, and a new check can start.
    window_->show();
    EXPECT_FALSE(shown(*window_, "audioCheckMeters"));
    EXPECT_FALSE(shown(*window_, "audioCheckResult1"));
    EXPECT_TRUE(child<QPushButton>(*window_, "runAudioCheckButton").isEnabled());
}

TEST_F(SetupWindowTest, SkippingAndFinishingRecordSetupsOutcome) {
    open();
    child<QLineEdit>(*window_, "serverURLField").setText("https://skipped.example.test");
    // On the connect step the back button reads "Skip for Now". It commits the typed address,
    // records the skip and hides the window.
    child<QPushButton>(*window_, "backButton").click();
    EXPECT_TRUE(state_->settings().setupSkipped);
    EXPECT_EQ(state_->archive().serverURL(), "https://skipped.example.test");
    EXPECT_FALSE(window_->isVisible());

    window_->show();
    window_->showStep("connect");
    // Continue moves from connect to audio, a pill jumps straight to its step, and Back returns
    // one step.
    child<QPushButton>(*window_, "continueButton").click();
    EXPECT_EQ(window_->step(), "audio");
    child<QPushButton>(*window_, "stepPill-meetings").click();
    EXPECT_EQ(window_->step(), "meetings");
    child<QPushButton>(*window_, "backButton").click();
    EXPECT_EQ(window_->step(), "audio");
    child<QPushButton>(*window_, "continueButton").click();
    // The first click moves from audio to meetings. The second finishes setup, which clears the
    // earlier skip and hides the window.
    child<QPushButton>(*window_, "continueButton").click();
    EXPECT_TRUE(state_->settings().setupCompleted);
    EXPECT_FALSE(state_->settings().setupSkipped);
    EXPECT_FALSE(window_->isVisible());
}

}  // namespace
}  // namespace quorel
