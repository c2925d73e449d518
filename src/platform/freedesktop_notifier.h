#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/notification/notifier.h"
#include "core/util/owner_thread.h"
#include "platform/sound_theme_player.h"

struct sd_bus;

namespace quorel {

class AppLogger;

// Desktop notifications through the notification server of the session D-Bus
// (org.freedesktop.Notifications, app name "Quorel").
//
// Each request's identifier maps to the id the server gave its notification: a new request with
// the same identifier replaces it (replaces_id), withdraw() closes it (CloseNotification). A
// category's buttons become the notification's actions, together with "default" (a click on the
// notification itself) for notifications that act on a click; the category goes as the hint
// "category" ("x-" + its id: the protocol's form for a vendor's category), the urgency
// as "urgency", the tone's sound-theme name as "sound-name" (a silent request says
// "suppress-sound"). Titles and bodies are plain text: when the server interprets markup in
// bodies ("body-markup"), '&', '<' and '>' are escaped. The tone is played here
// (SoundThemePlayer) unless the server showed the notification and plays sounds itself ("sound"),
// so it also sounds when nothing can be shown.
//
// The bus has its own thread: every operation only queues its work and returns. The server's
// ActionInvoked and NotificationClosed signals for the program's notifications are delivered to
// the response handler on the owner's thread, never after the notifier is gone. Without a bus or
// a notification server, or when the bus goes away, posts show nothing (the sound still plays);
// the problem is logged once until a notification is shown again, and each later post tries to
// reach the bus again.
class FreedesktopNotifier final : public Notifier {
  public:
    static constexpr const char* kAppName = "Quorel";

    struct Config {
        // Absent: the user's session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
        std::optional<std::string> busAddress;
        // canberra-gtk-play; absent: no sounds are played here.
        std::optional<std::filesystem::path> soundPlayer = SoundThemePlayer::defaultProgram();
        // The longest the bus thread waits for the server's answer.
        std::chrono::milliseconds callTimeout{3000};
        // Where problems are logged; null: AppLogger::shared().
        AppLogger* log = nullptr;
    };

    // The owner's thread must outlive the notifier.
    explicit FreedesktopNotifier(OwnerThread& owner);
    FreedesktopNotifier(OwnerThread& owner, Config config);
    // Waits for the bus thread, which finishes the exchange in progress (at most callTimeout).
    ~FreedesktopNotifier() override;
    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    void post(const std::string& title, const std::optional<std::string>& body, Tone tone) override;
    void show(const NotificationRequest& request) override;
    void withdraw(const std::string& identifier) override;
    void setResponseHandler(ResponseHandler handler) override;

    // Returns once everything asked before the call has been sent (or has failed), or after
    // `limit`; true in the first case. For tests, and before the program exits.
    bool drain(std::chrono::milliseconds limit);

    // `text` with '&', '<' and '>' written as the entities of the notification body markup.
    static std::string escapeMarkup(std::string_view text);

  private:
    // A notification the server shows for us.
    struct Shown {
        std::uint32_t id = 0;
        std::optional<std::string> categoryID;
        std::optional<std::string> openURL;
    };

    void enqueue(std::function<void()> work);
    void run();
    std::uint64_t callTimeoutUsec() const;
    bool ensureBus();
    bool connect();
    void disconnect();
    void lost(int error);
    void reportProblem(const std::string& text);
    void serverChanged();
    const std::set<std::string>* capabilities();
    bool notify(const NotificationRequest& request);
    void showNow(const NotificationRequest& request);
    void withdrawNow(const std::string& identifier);
    void deliver(NotificationResponse response);
    std::optional<std::string> identifierOf(std::uint32_t id) const;

    // The bus's signal callbacks.
    struct Signals;

    OwnerThread& owner_;
    Config config_;
    AppLogger& log_;
    // Set and called on the owner's thread; the bus thread hands out weak references.
    std::shared_ptr<ResponseHandler> handler_ = std::make_shared<ResponseHandler>();

    // Between the callers and the bus thread.
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    int wakeFd_ = -1;

    // The bus thread's own.
    sd_bus* bus_ = nullptr;
    std::optional<std::set<std::string>> capabilities_;
    std::map<std::string, Shown> shown_;  // by the request's identifier
    bool problemLogged_ = false;
    SoundThemePlayer player_;

    std::thread thread_;
};

}  // namespace quorel
