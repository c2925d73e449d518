/*
 * Watches NetworkManager over its own system-bus connection and reports whether the machine is
 * online. connect() makes sure the State property can be read before a monitor exists. start()
 * adds a match for property changes and runs run() on a thread of its own. That thread reports
 * once, then re-reads both properties whenever bus traffic is processed and calls onChange_ only
 * when the answer flips. stop() sets the flag the loop checks and joins the thread; the destructor
 * stops before it closes the bus.
 */
#include "platform/network_manager_monitor.h"

#include <systemd/sd-bus.h>

#include <optional>

namespace quorel {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kInterface = "org.freedesktop.NetworkManager";

// NetworkManager's NMState and NMConnectivityState values.
constexpr unsigned kStateAsleep = 10;
constexpr unsigned kStateDisconnected = 20;
constexpr unsigned kStateDisconnecting = 30;
constexpr unsigned kConnectivityNone = 1;

// Reads one 32-bit unsigned property. Any bus error, including NetworkManager not being on the
// bus, gives nothing.
std::optional<unsigned> readProperty(sd_bus* bus, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t value = 0;
    const int result =
        sd_bus_get_property_trivial(bus, kService, kPath, kInterface, name, &error, 'u', &value);
    sd_bus_error_free(&error);
    if (result < 0) return std::nullopt;
    return value;
}

// The match only needs to make traffic arrive for run() to notice; the handler itself does
// nothing.
int ignoreSignal(sd_bus_message*, void*, sd_bus_error*) {
    return 0;
}

}  // namespace

bool NetworkManagerMonitor::isOnline(unsigned state, unsigned connectivity) {
    // Example: state 20 is offline whatever the connectivity; any other state is online unless
    // connectivity is 1.
    if (state == kStateAsleep || state == kStateDisconnected || state == kStateDisconnecting)
        return false;
    return connectivity != kConnectivityNone;
}

std::unique_ptr<NetworkManagerMonitor> NetworkManagerMonitor::connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    // A State that cannot be read makes connect() return null, so a caller never gets a monitor
    // that cannot read.
    if (!readProperty(bus, "State")) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<NetworkManagerMonitor>(new NetworkManagerMonitor(bus));
}

NetworkManagerMonitor::NetworkManagerMonitor(sd_bus* bus) : bus_(bus) {}

NetworkManagerMonitor::~NetworkManagerMonitor() {
    stop();
    sd_bus_flush_close_unref(bus_);
}

bool NetworkManagerMonitor::readOnline() {
    const auto state = readProperty(bus_, "State");
    const auto connectivity = readProperty(bus_, "Connectivity");
    // A property that cannot be read says nothing about the network; assume it is there.
    if (!state || !connectivity) return true;
    return isOnline(*state, *connectivity);
}

void NetworkManagerMonitor::start(std::function<void(bool online)> onChange) {
    // While a thread is running, start() does nothing.
    if (thread_.joinable()) return;
    onChange_ = std::move(onChange);
    sd_bus_match_signal(bus_, nullptr, kService, kPath, "org.freedesktop.DBus.Properties",
                        "PropertiesChanged", ignoreSignal, nullptr);
    thread_ = std::thread([this] { run(); });
}

void NetworkManagerMonitor::run() {
    bool online = readOnline();
    onChange_(online);
    while (!stopping_) {
        // Any signal on the match re-reads both properties; a timeout bounds how long stop() waits.
        int processed = sd_bus_process(bus_, nullptr);
        // A bus error ends the thread, and no further changes are reported.
        if (processed < 0) return;
        if (processed > 0) {
            const bool now = readOnline();
            if (now != online) {
                online = now;
                onChange_(online);
            }
            continue;
        }
        // 200,000 µs: on a quiet bus, stopping_ is checked every 0.2 s.
        sd_bus_wait(bus_, 200'000);
    }
}

void NetworkManagerMonitor::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace quorel
