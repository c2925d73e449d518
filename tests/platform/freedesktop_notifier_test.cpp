/*
 * Tests FreedesktopNotifier against a private session bus on which a recording notification server
 * runs. The tests cover what is sent for each kind of notification, replacement and withdrawal by
 * identifier, delivery of clicks and closes on the owner's thread, body escaping by server
 * capability, and sounds played through a script that appends its arguments to a file. Posting is
 * asynchronous, so tests wait on the server's counts, pump the owner or call drain before
 * checking. A missing or lost server or bus is logged once at WARN, and posts continue quietly.
 */
#include "platform/freedesktop_notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/app_logger.h"
#include "core/notification/notification_category.h"
#include "core/util/owner_thread.h"
#include "support/notification_server.h"
#include "support/private_session_bus.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::PrivateSessionBus;
using testing::RecordingNotificationServer;
using testing::TestFolder;
using Notification = RecordingNotificationServer::Notification;
using Hints = std::map<std::string, std::string>;

// Generous bounds for things that happen at once; only a hang reaches them.
constexpr auto kLimit = 10s;

// Counts the lines of `text` that contain `part`.
int countLines(const std::string& text, const std::string& part) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // For the last line there is no '\n', so end is npos and substr takes the rest. For "a\nb"
        // both lines are checked, and for "a\n" the loop stops once start reaches the size,
        // without an empty third line.
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (line.find(part) != std::string::npos) ++count;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return count;
}

// An owner's thread that keeps posted work until the test runs it.
class CollectingOwnerThread final : public OwnerThread {
  public:
    // Work is only queued, so the test decides when posted work runs, or whether the owner still
    // exists when it does.
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        posted_.notify_all();
    }
    // Waits until at least `count` items are queued, and returns false if the limit passes first.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, limit, [&] { return work_.size() >= count; });
    }
    // The queue is swapped out under the lock and run without it, so work that posts more work
    // cannot deadlock; such work lands in the next batch.
    void runAll() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(work_);
        }
        for (auto& item : work) item();
    }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::function<void()>> work_;
};

// A notifier on a private bus, with a sound player that writes its arguments to a file and a
// log of the test's own.
class NotifierTest : public ::testing::Test {
  protected:
    // The player script appends "$*" to the played file, one line per sound. chmod 0700 makes it
    // executable for the notifier.
    void SetUp() override {
        ASSERT_TRUE(bus.started()) << bus.log();
        testing::writeFile(player, "#!/bin/sh\necho \"$*\" >> '" + played.string() + "'\n");
        ::chmod(player.c_str(), 0700);
    }

    // Uses the private bus unless an address is given; one test passes a socket path that does not
    // exist.
    FreedesktopNotifier::Config config(std::optional<std::string> address = std::nullopt) {
        FreedesktopNotifier::Config result;
        result.busAddress = address.value_or(bus.address());
        result.soundPlayer = player;
        result.log = &log;
        return result;
    }

    // EXPECT rather than ASSERT is used because gtest's ASSERT macros only work in functions
    // returning void.
    std::unique_ptr<RecordingNotificationServer> startServer(
        std::vector<std::string> capabilities) {
        auto server =
            std::make_unique<RecordingNotificationServer>(bus.address(), std::move(capabilities));
        EXPECT_TRUE(server->started()) << server->error();
        return server;
    }

    // The sounds played so far, one "-i NAME" line each, once `count` of them were played.
    std::string soundsPlayed(int count) {
        // Polls every 10 ms until `count` sounds are recorded or kLimit passes, then returns the
        // file either way, so a shortfall shows up as a failed count rather than a hang.
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (countLines(testing::readFile(played), "-i ") < count &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return testing::readFile(played);
    }

    std::string logText() {
        log.flush();
        return testing::readFile(folder / "quorel.log");
    }

    // Members are built in declaration order, so folder comes before the paths and the logger
    // built from it. The owner is destroyed first and the bus last.
    PrivateSessionBus bus;
    TestFolder folder;
    std::filesystem::path player = folder / "player.sh";
    std::filesystem::path played = folder / "played.txt";
    AppLogger log{folder / "quorel.log", AppLogger::kDefaultMaxBytes};
    PumpedOwnerThread owner;
};

// Each case posts one request, waits for the i-th notification and compares every field. Cases
// with a sound then expect the script's newest line to name that sound.
TEST_F(NotifierTest, SendsTitleBodyActionsAndHintsOfEachKindOfNotification) {
    auto server = startServer({"actions", "body"});
    FreedesktopNotifier notifier(owner, config());

    struct Case {
        std::string name;
        std::function<void()> post;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        Hints hints;
        std::optional<std::string> sound;  // the sound played here
    };
    const std::vector<Case> cases = {
        {"meeting prompt",
         [&] { notifier.postMeetingPrompt("Zoom"); },
         "Zoom meeting detected",
         "Click to start recording with Quorel.",
         {"default", "Start Recording", "quorel.meeting.start", "Start Recording",
          "quorel.meeting.ignore", "Ignore"},
         {{"category", "x-quorel.meeting"}, {"urgency", "1"}, {"sound-name", "dialog-warning"}},
         "dialog-warning"},
        {"saved notice",
         [&] {
             // post takes a title, an optional body and a tone; the tone selects the sound-name
             // and the urgency.
             notifier.post("Recording saved", std::string("Weekly sync"), Notifier::Tone::saved);
         },
         "Recording saved",
         "Weekly sync",
         {},
         {{"urgency", "1"}, {"sound-name", "complete"}},
         "complete"},
        {"started notice without body",
         [&] { notifier.post("Filed under Apollo", std::nullopt, Notifier::Tone::started); },
         "Filed under Apollo",
         "",
         {},
         {{"urgency", "1"}, {"sound-name", "message-new-instant"}},
         "message-new-instant"},
        {"alert notice",
         [&] {
             notifier.post("Uploads paused — API key rejected", std::string("Save a valid key."),
                           Notifier::Tone::alert);
         },
         "Uploads paused — API key rejected",
         "Save a valid key.",
         {},
         {{"urgency", "2"}, {"sound-name", "dialog-warning"}},
         "dialog-warning"},
        {"upload complete with a page",
         [&] {
             // postUploadComplete takes the recording's identifier, its title and an optional
             // page. Only with a page does it add the open action and the upload category.
             notifier.postUploadComplete("0190a1b2", "Weekly sync",
                                         std::string("https://archive.example/r/0190a1b2"));
         },
         "Recording uploaded",
         "Weekly sync is ready — click to open in Quorel.",
         {"default", "Open in Quorel", "quorel.upload.open", "Open in Quorel"},
         {{"category", "x-quorel.upload"}, {"urgency", "0"}, {"suppress-sound", "true"}},
         std::nullopt},
        {"upload complete without a page",
         [&] { notifier.postUploadComplete("0190a1b3", "Standup", std::nullopt); },
         "Recording uploaded",
         "Standup is uploaded.",
         {},
         {{"urgency", "0"}, {"suppress-sound", "true"}},
         std::nullopt},
    };

    // Counts the sounds expected so far, so soundsPlayed waits for exactly that many lines.
    int sounds = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        c.post();
        ASSERT_TRUE(server->waitForNotifications(i + 1, kLimit));
        const Notification sent = server->notifications().at(i);
        EXPECT_EQ(sent.appName, "Quorel");
        EXPECT_EQ(sent.appIcon, "");
        EXPECT_EQ(sent.summary, c.summary);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.actions, c.actions);
        EXPECT_EQ(sent.hints, c.hints);
        EXPECT_EQ(sent.expireTimeout, -1);
        if (c.sound) {
            // The server does not play sounds ("sound" not announced): the notifier does.
            ++sounds;
            const std::string all = soundsPlayed(sounds);
            // rfind picks the newest "-i " line, so earlier plays do not affect the check.
            const auto lastLine = all.substr(all.rfind("-i "));
            EXPECT_EQ(lastLine, "-i " + *c.sound + "\n");
        }
    }
    ASSERT_TRUE(notifier.drain(kLimit));
    // After drain every request has finished, so an equal count shows that the two upload notices,
    // marked suppress-sound, played nothing.
    EXPECT_EQ(countLines(soundsPlayed(sounds), "-i "), sounds) << "silent requests play nothing";
}

TEST_F(NotifierTest, ReplacesAndWithdrawsByIdentifier) {
    auto server = startServer({"actions", "body"});
    FreedesktopNotifier notifier(owner, config());

    notifier.post("Recording started", std::nullopt, Notifier::Tone::started);
    notifier.post("Recording saved", std::nullopt, Notifier::Tone::saved);
    notifier.postUploadComplete("a", "First", std::nullopt);
    notifier.postUploadComplete("b", "Second", std::nullopt);
    ASSERT_TRUE(server->waitForNotifications(4, kLimit));
    auto sent = server->notifications();
    // Both notices share one notification: the second replaces the first, and the server keeps its
    // id.
    EXPECT_EQ(sent[0].replacesID, 0u);
    EXPECT_EQ(sent[1].replacesID, sent[0].id) << "a notice replaces the previous notice";
    EXPECT_EQ(sent[1].id, sent[0].id);
    EXPECT_EQ(sent[2].replacesID, 0u) << "each recording's upload has its own notification";
    EXPECT_EQ(sent[3].replacesID, 0u);
    EXPECT_NE(sent[2].id, sent[3].id);
    // sent[1] is not listed because it has the same id as sent[0].
    EXPECT_EQ(server->open(), (std::set<std::uint32_t>{sent[0].id, sent[2].id, sent[3].id}));

    // The meeting prompt was never shown, so withdrawing it must send no close call. After drain,
    // closeCalls holding only the notice's id proves this.
    notifier.withdraw(NotificationRequest::kNoticeID);
    notifier.withdraw("quorel.meeting.prompt");  // not shown: nothing to close
    ASSERT_TRUE(server->waitForCloseCalls(1, kLimit));
    ASSERT_TRUE(notifier.drain(kLimit));
    EXPECT_EQ(server->closeCalls(), std::vector<std::uint32_t>{sent[0].id});
    EXPECT_EQ(server->open(), (std::set<std::uint32_t>{sent[2].id, sent[3].id}));

    // Withdrawn means forgotten: the next notice is a new notification.
    notifier.post("Recording started", std::nullopt, Notifier::Tone::started);
    ASSERT_TRUE(server->waitForNotifications(5, kLimit));
    sent = server->notifications();
    // After withdrawal the next notice has replacesID 0 and receives a new id.
    EXPECT_EQ(sent[4].replacesID, 0u);
    EXPECT_NE(sent[4].id, sent[0].id);
}

TEST_F(NotifierTest, DeliversActionsAndClosesOnTheOwnersThread) {
    auto server = startServer({"actions", "body"});
    FreedesktopNotifier notifier(owner, config());
    // The test thread is the owner's thread, because pumpUntil runs posted work on the calling
    // thread.
    const auto ownerThread = std::this_thread::get_id();

    std::vector<std::string> calls;
    bool onOwnerThread = true;
    auto record = [&](std::string what) {
        onOwnerThread = onOwnerThread && std::this_thread::get_id() == ownerThread;
        calls.push_back(std::move(what));
    };
    notifier.configureMeetingActions([&] { record("start"); }, [&] { record("ignore"); },
                                     [&](const std::string& url) { record("open " + url); });

    notifier.postMeetingPrompt("Zoom");
    notifier.postUploadComplete("r1", "Weekly sync", std::string("https://archive.example/r/r1"));
    notifier.postUploadComplete("r2", "Standup", std::nullopt);
    ASSERT_TRUE(server->waitForNotifications(3, kLimit));
    const auto sent = server->notifications();
    // Ids are taken in posting order: prompt, upload with a page, upload without a page.
    const std::uint32_t prompt = sent[0].id, withPage = sent[1].id, withoutPage = sent[2].id;

    struct Case {
        std::uint32_t id;
        std::string action;
        std::optional<std::string> call;  // absent: only acknowledged
    };
    const std::vector<Case> cases = {
        {prompt, "quorel.meeting.start", "start"},
        {prompt, "quorel.meeting.ignore", "ignore"},
        {prompt, "default", "start"},
        {withPage, "quorel.upload.open", "open https://archive.example/r/r1"},
        {withPage, "default", "open https://archive.example/r/r1"},
        {withoutPage, "default", std::nullopt},
        {prompt + withPage + withoutPage + 100, "default", std::nullopt},  // not ours
    };
    // Each case is followed by a click on the page notification's button, so the case's own
    // effect (or its absence) is seen before that marker arrives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " on " + std::to_string(c.id));
        calls.clear();
        // Each case's click is followed by a marker click on the same connection, so the case's
        // own callback, if it has one, arrives before the marker.
        server->invokeAction(c.id, c.action);
        server->invokeAction(withPage, "quorel.upload.open");
        const std::string marker = "open https://archive.example/r/r1";
        // A case with no call expects only the marker. An id that is none of ours, the sum of all
        // three plus 100, must be ignored.
        const std::size_t expected = c.call ? 2 : 1;
        ASSERT_TRUE(owner.pumpUntil([&] { return calls.size() >= expected; }, kLimit));
        std::vector<std::string> want;
        if (c.call) want.push_back(*c.call);
        want.push_back(marker);
        EXPECT_EQ(calls, want);
    }
    EXPECT_TRUE(onOwnerThread);

    // Closes are responses too; a closed notification is forgotten, so the next prompt is new.
    std::vector<NotificationResponse> responses;
    notifier.setResponseHandler(
        [&](const NotificationResponse& response) { responses.push_back(response); });
    // Close reason 2 is the notification spec's "dismissed by the user", and it arrives as a
    // closed response with CloseReason::dismissed.
    server->close(prompt, 2);
    ASSERT_TRUE(owner.pumpUntil([&] { return !responses.empty(); }, kLimit));
    EXPECT_EQ(responses.front().kind, NotificationResponse::Kind::closed);
    EXPECT_EQ(responses.front().identifier, NotificationRequest::kMeetingPromptID);
    EXPECT_EQ(responses.front().categoryID, std::string(NotificationCategory::kMeetingID));
    EXPECT_EQ(responses.front().closeReason, NotificationResponse::CloseReason::dismissed);
    notifier.postMeetingPrompt("Teams");
    ASSERT_TRUE(server->waitForNotifications(4, kLimit));
    // The closed prompt is forgotten, so the next prompt is a new notification rather than a
    // replacement.
    EXPECT_EQ(server->notifications()[3].replacesID, 0u);
}

// Responses are posted to the owner as work. Work still queued when the notifier is destroyed must
// not reach the handler.
TEST_F(NotifierTest, ResponsesArrivingAfterTheNotifierIsGoneAreDropped) {
    auto server = startServer({"actions", "body"});
    CollectingOwnerThread collecting;
    int calls = 0;
    auto notifier = std::make_unique<FreedesktopNotifier>(collecting, config());
    notifier->setResponseHandler([&](const NotificationResponse&) { ++calls; });
    notifier->postMeetingPrompt("Zoom");
    ASSERT_TRUE(server->waitForNotifications(1, kLimit));
    const std::uint32_t id = server->notifications()[0].id;

    server->invokeAction(id, "quorel.meeting.start");
    // runAll emptied the queue, so waiting for one item again means waiting for the second click's
    // work.
    ASSERT_TRUE(collecting.waitFor(1, kLimit));
    collecting.runAll();
    EXPECT_EQ(calls, 1) << "delivered while the notifier exists";

    server->invokeAction(id, "quorel.meeting.ignore");
    ASSERT_TRUE(collecting.waitFor(1, kLimit));
    notifier.reset();
    collecting.runAll();
    EXPECT_EQ(calls, 1) << "not delivered once it is gone";
}

// Without a notification server, the three requests fail but drain still finishes within the
// limit. The script plays both sounds, and only one WARN is logged for all three failures.
TEST_F(NotifierTest, WithoutANotificationServerPostsFailQuietlyAndSoundsStillPlay) {
    FreedesktopNotifier notifier(owner, config());
    notifier.post("Could not start recording", std::string("No microphone."),
                  Notifier::Tone::alert);
    notifier.post("Recording saved", std::nullopt, Notifier::Tone::saved);
    notifier.withdraw(NotificationRequest::kNoticeID);
    ASSERT_TRUE(notifier.drain(kLimit)) << "a missing service must not hold the notifier up";
    EXPECT_EQ(countLines(soundsPlayed(2), "-i "), 2);
    EXPECT_EQ(countLines(logText(), "[WARN]"), 1) << logText();

    // A server that appears later is used.
    auto server = startServer({"actions", "body"});
    notifier.post("Recording started", std::nullopt, Notifier::Tone::started);
    ASSERT_TRUE(server->waitForNotifications(1, kLimit));
    EXPECT_EQ(server->notifications()[0].summary, "Recording started");
    ASSERT_TRUE(notifier.drain(kLimit));
    EXPECT_EQ(countLines(logText(), "Notifications are shown again"), 1) << logText();
}

TEST_F(NotifierTest, WithoutABusPostsFailQuietly) {
    // The address names a socket that does not exist in the test folder, so every bus call fails.
    FreedesktopNotifier notifier(owner, config("unix:path=" + (folder / "no-bus").string()));
    notifier.postMeetingPrompt("Zoom");
    notifier.post("Recording saved", std::nullopt, Notifier::Tone::saved);
    notifier.withdrawMeetingPrompt();
    ASSERT_TRUE(notifier.drain(kLimit));
    EXPECT_EQ(countLines(soundsPlayed(2), "-i "), 2);
    EXPECT_EQ(countLines(logText(), "[WARN]"), 1) << logText();
}

// One post succeeds before the bus stops. The 4 expected sounds are that start notice plus the
// three saved notices.
TEST_F(NotifierTest, LosingTheBusIsLoggedOnceAndPostsGoOnQuietly) {
    auto server = startServer({"actions", "body"});
    FreedesktopNotifier notifier(owner, config());
    notifier.post("Recording started", std::nullopt, Notifier::Tone::started);
    ASSERT_TRUE(server->waitForNotifications(1, kLimit));
    ASSERT_TRUE(notifier.drain(kLimit));

    bus.stop();
    for (int i = 0; i < 3; ++i)
        notifier.post("Recording saved", std::nullopt, Notifier::Tone::saved);
    notifier.withdraw(NotificationRequest::kNoticeID);
    ASSERT_TRUE(notifier.drain(kLimit));
    EXPECT_EQ(countLines(soundsPlayed(4), "-i "), 4);
    EXPECT_EQ(countLines(logText(), "[WARN]"), 1) << logText();
}

// Only the body is escaped, and only when the server announces body-markup; the summary is sent as
// given.
TEST_F(NotifierTest, EscapesBodiesOnlyForServersThatReadMarkup) {
    const std::string title = "Q&A <weekly> sync";
    const std::string body = "Tom & Jerry: <b>1</b> > 0";
    struct Case {
        std::vector<std::string> capabilities;
        std::string body;
    };
    const std::vector<Case> cases = {
        {{"actions", "body", "body-markup"}, "Tom &amp; Jerry: &lt;b&gt;1&lt;/b&gt; &gt; 0"},
        {{"actions", "body"}, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities.size());
        auto server = startServer(c.capabilities);
        FreedesktopNotifier notifier(owner, config());
        notifier.post(title, body, Notifier::Tone::saved);
        ASSERT_TRUE(server->waitForNotifications(1, kLimit));
        EXPECT_EQ(server->notifications()[0].summary, title) << "titles are never markup";
        EXPECT_EQ(server->notifications()[0].body, c.body);
    }
}

// When the server announces "sound", it gets the sound-name hint and the script plays nothing. The
// zero count for message-new-instant proves this.
TEST_F(NotifierTest, LeavesTheSoundToAServerThatPlaysSounds) {
    auto server = startServer({"actions", "body", "sound"});
    FreedesktopNotifier notifier(owner, config());
    notifier.post("Recording started", std::nullopt, Notifier::Tone::started);
    ASSERT_TRUE(server->waitForNotifications(1, kLimit));
    EXPECT_EQ(server->notifications()[0].hints.at("sound-name"), "message-new-instant");

    // Once the server is gone, the notifier plays the next sound itself.
    server.reset();
    notifier.post("Recording saved", std::nullopt, Notifier::Tone::saved);
    ASSERT_TRUE(notifier.drain(kLimit));
    const std::string sounds = soundsPlayed(1);
    EXPECT_EQ(countLines(sounds, "-i complete"), 1) << sounds;
    EXPECT_EQ(countLines(sounds, "-i message-new-instant"), 0) << sounds;
}

// Only &, < and > are escaped and quotes are kept. An existing entity has its & escaped again, so
// &amp; becomes &amp;amp;.
TEST(NotificationMarkup, EscapesTheThreeMarkupCharacters) {
    EXPECT_EQ(FreedesktopNotifier::escapeMarkup("a&b<c>d \"e\" 'f' &amp;"),
              "a&amp;b&lt;c&gt;d \"e\" 'f' &amp;amp;");
    EXPECT_EQ(FreedesktopNotifier::escapeMarkup(""), "");
}

}  // namespace
}  // namespace quorel
