// Every window through the layout audit (layout_audit.h), shown off screen in the light and the
// dark appearance: the settings in each tab, the setup window at each step, the menu in each
// preview state and the recording pill. The menu's and the pill's cases are LayoutAudit.Menu* and
// LayoutAudit.Pill*.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QPushButton>

#include "controller/app_state_fixture.h"
#include "layout_audit.h"
#include "support/qt_test_application.h"
#include "ui/appearance.h"
#include "ui/menu_window.h"
#include "ui/recording_hud_view.h"
#include "ui/settings_window.h"
#include "ui/setup_window.h"

namespace quorel::testing {
namespace {

using Preview = AppState::PreviewState;

// The application in each appearance in turn, and back to light at the end.
class Appearances {
  public:
    // Each helper object makes sure the Qt test application exists before any window is built.
    Appearances() { qtTestApplication(); }
    // Restores the light appearance even when an ASSERT inside the body returned early, so later
    // tests start from light.
    ~Appearances() { Appearance::apply(false); }
    template <class Body>
    void each(const Body& body) {
        // Light first, then dark; the body runs in full under each appearance, so every window it
        // builds is audited twice.
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            Appearance::apply(dark);
            body();
        }
    }
};

// The window is shown and events are processed before the audit, so layouts and sizes have
// settled; every fault found is printed through describe().
void expectFits(QWidget& window) {
    window.show();
    QCoreApplication::processEvents();
    const auto faults = auditLayout(window);
    EXPECT_TRUE(faults.empty()) << describe(faults);
}

// The tab names passed to showTab, in the order they are audited.
constexpr const char* kSettingsTabs[] = {"general", "meetings", "audio", "voice"};

TEST(LayoutAudit, SettingsEveryTabInThePreviewStates) {
    Appearances appearances;
    appearances.each([] {
        for (const Preview preview : {Preview::idle, Preview::setupNeeded,
                                      Preview::recordingMeeting, Preview::noMicrophone}) {
            SCOPED_TRACE(std::string(AppState::previewName(preview)));
            // A fresh loop and state per preview, so nothing carries over from the previous
            // preview state; the one window is then audited tab by tab.
            PumpedMainLoop loop;
            AppState state(loop, preview);
            SettingsWindow window(state, DesktopActions{});
            for (const char* tab : kSettingsTabs) {
                SCOPED_TRACE(tab);
                window.showTab(tab);
                expectFits(window);
            }
        }
    });
}

// The voice panel saying the chosen model is too slow here, with its buttons for quicker models.
TEST(LayoutAudit, SettingsVoiceWithATooSlowModel) {
    Appearances appearances;
    appearances.each([] {
        PumpedMainLoop loop;
        AppState state(loop, Preview::idle);
        // Turning listening on must produce speed advice in the idle preview (the ASSERT checks
        // it), so the voice tab shows its too-slow text and buttons.
        state.voice().setListeningEnabled(true);
        ASSERT_TRUE(state.voice().speedAdvice().has_value());
        SettingsWindow window(state, DesktopActions{});
        window.showTab("voice");
        expectFits(window);
    });
}

TEST(LayoutAudit, SetupEveryStepInThePreviewStates) {
    Appearances appearances;
    appearances.each([] {
        for (const Preview preview : {Preview::setupNeeded, Preview::idle, Preview::noMicrophone}) {
            SCOPED_TRACE(std::string(AppState::previewName(preview)));
            PumpedMainLoop loop;
            AppState state(loop, preview);
            SetupWindow window(state, DesktopActions{});
            // Each step is audited on the same window, switching with showStep before each audit.
            for (const char* step : {"connect", "audio", "meetings"}) {
                SCOPED_TRACE(step);
                window.showStep(step);
                expectFits(window);
            }
            // The preview's audio check passes at once and shows both results.
            window.showStep("audio");
            // The audio check is run only when its button exists and is enabled; otherwise this
            // extra audit is skipped for that preview.
            if (auto* run = window.findChild<QPushButton*>("runAudioCheckButton");
                run && run->isEnabled()) {
                run->click();
                expectFits(window);
            }
        }
    });
}

// The long texts come from a controller with scripted services: the connection's outcomes on the
// settings' general tab and the setup's connection step, and the audio check while it runs.
class LayoutAuditWithController : public AppStateTest {
  protected:
    // Creates the Qt application before the fixture builds any widgets; the destructor puts the
    // appearance back to light after the dark runs.
    LayoutAuditWithController() { qtTestApplication(); }
    ~LayoutAuditWithController() override { Appearance::apply(false); }
};

// A project list server with one answer for every request.
class AnsweringServer final : public ProjectListTransport {
  public:
    explicit AnsweringServer(ProjectListReply reply) : reply_(std::move(reply)) {}
    // The URL, key and stop token are ignored: every fetch returns a copy of the stored reply.
    ProjectListReply fetch(const std::string&, std::string_view,
                           std::stop_token) const noexcept override {
        return reply_;
    }

  private:
    ProjectListReply reply_;
};

TEST_F(LayoutAuditWithController, SettingsAndSetupShowEveryConnectionOutcome) {
    struct Case {
        const char* name;
        bool hasKey;
        ProjectListReply reply;
    };
    // Replies that carry only a problem text, the longest messages the connection panels can show.
    ProjectListReply untrusted;
    untrusted.problem =
        "The server's certificate is not trusted; if the server uses its own certificate "
        "authority, set QUOREL_CA_FILE to its certificate";
    ProjectListReply unresolved;
    unresolved.problem =
        "The server's name does not resolve; check the server address and your connection";
    // An empty reply with no key, a 200 with two projects, a 401 with an empty body, and the two
    // problem texts above.
    const Case cases[] = {
        {"no key", false, {}},
        {"connected", true,
         ProjectListReply::answer(200,
                                  R"({"projects": [{"id": "a", "name": "Alfa", "voiceAliases": []},
                                        {"id": "b", "name": "Beta", "voiceAliases": []}]})")},
        {"rejected", true, ProjectListReply::answer(401, "")},
        {"unresolved", true, unresolved},
        {"untrusted", true, untrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // customize_ is read by make(), so it must be set before make() is called for each case;
        // it installs this case's server and makes the stored key present or absent.
        customize_ = [&c](AppServices& services) {
            services.projectTransport = std::make_unique<AnsweringServer>(c.reply);
            const std::optional<std::string> key =
                c.hasKey ? std::optional<std::string>("qrl_key") : std::nullopt;
            // The key is captured by value, so the lambda stays valid after this loop iteration
            // ends.
            services.syncConfig.storedKey = [key] { return key; };
        };
        make();
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            Appearance::apply(dark);
            {
                // The braces destroy the settings window before the setup window is built, so only
                // one of the two is shown at a time.
                SettingsWindow settings(*state_, DesktopActions{});
                settings.show();
                auto* test = settings.findChild<QPushButton*>("testConnectionButton");
                ASSERT_NE(test, nullptr);
                test->click();
                // The audit waits until the archive records a connection test result, so the
                // outcome's text is on screen when it runs; after 5 s the case fails.
                ASSERT_TRUE(pumpUntil(
                    [&] { return state_->archive().lastConnectionTest().has_value(); }, 5s));
                expectFits(settings);
            }
            SetupWindow setup(*state_, DesktopActions{});
            setup.showStep("connect");
            expectFits(setup);
        }
        // Drops the controller so the next case's make() builds a new one with the new
        // customisation.
        state_.reset();
    }
}

// The meetings tab grows with the live processes it lists (eight at most): the window grows with
// it.
TEST_F(LayoutAuditWithController, SettingsWithEightLiveProcesses) {
    std::vector<AudioStream> streams;
    // Twelve capturing processes, more than the eight the meetings tab lists, so the audit sees
    // the list at its largest.
    for (int i = 0; i < 12; ++i) {
        proc_.add(300 + i, 1, "/opt/zoom/zoom");
        streams.push_back(capturing(300 + i, {}));
    }
    streams_->set(streams);
    // Meeting detection is off in these settings.
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance::apply(dark);
        SettingsWindow window(*state_, DesktopActions{});
        window.showTab("meetings");
        window.show();
        // Events are processed inside the predicate as well, so the rows are laid out while
        // waiting for exactly eight of them.
        ASSERT_TRUE(pumpUntil([&] {
            QCoreApplication::processEvents();
            return window.findChildren<QWidget*>("liveProcessRow").size() == 8;
        }));
        expectFits(window);
    }
}

TEST_F(LayoutAuditWithController, SetupWhileTheAudioCheckRuns) {
    make();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance::apply(dark);
        SetupWindow window(*state_, DesktopActions{});
        window.showStep("audio");
        window.show();
        auto* run = window.findChild<QPushButton*>("runAudioCheckButton");
        ASSERT_NE(run, nullptr);
        run->click();
        // Audits once while the check is running, 300 ms after it starts, and again once it has
        // finished, so both the running and the finished texts are checked.
        ASSERT_TRUE(pumpUntil([&] { return state_->selfTestState().isRunning(); }, 5s));
        loop_.pumpFor(300ms);
        expectFits(window);
        ASSERT_TRUE(pumpUntil([&] { return !state_->selfTestState().isRunning(); }, 6s));
        expectFits(window);
    }
}

TEST(LayoutAudit, MenuEveryPreviewState) {
    Appearances appearances;
    appearances.each([] {
        // Every preview state AppState offers, each built into a menu in its normal-window style.
        for (const Preview preview : AppState::previewStates()) {
            SCOPED_TRACE(std::string(AppState::previewName(preview)));
            PumpedMainLoop loop;
            AppState state(loop, preview);
            MenuWindow window(state, DesktopActions{}, MenuWindow::Style::window);
            expectFits(window);
        }
    });
}

TEST(LayoutAudit, PillRecordingAndSilent) {
    Appearances appearances;
    appearances.each([] {
        for (const Preview preview : {Preview::recordingMeeting, Preview::silentSystemWarning}) {
            SCOPED_TRACE(std::string(AppState::previewName(preview)));
            PumpedMainLoop loop;
            AppState state(loop, preview);
            // The pill is given an empty callback; only its layout is audited here.
            RecordingHUDView view(state, [] {});
            expectFits(view);
        }
    });
}

}  // namespace
}  // namespace quorel::testing
