#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace quorel {
namespace {

constexpr const char* kNoKeyring =
    "No keyring is running: the Secret Service cannot be reached on the D-Bus session bus";
constexpr const char* kLocked = "The keyring is locked and could not be unlocked";
constexpr const char* kNotText = "The API key is not valid UTF-8 text";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Items are matched by their two attributes only, not by the schema name libsecret would
// otherwise add, so that an item stored under this identity by another tool is the same key.
const SecretSchema& schema() {
    static const SecretSchema value = [] {
        SecretSchema schema{};
        schema.name = "ai.tarnwick.quorel.ApiKey";
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return value;
}

// True for the failures that mean there is nobody to ask: no bus, no Secret Service on it, the
// service gone or silent.
bool unreachable(const GError& error) {
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                return true;
            default:
                return false;
        }
    }
    // Connecting to the bus (or starting one) failed; an error the service itself sent back
    // arrives as G_IO_ERROR_DBUS_ERROR and means it was reached.
    return error.domain == G_IO_ERROR && error.code != G_IO_ERROR_DBUS_ERROR &&
           error.code != G_IO_ERROR_CANCELLED;
}

// "<what went wrong> (<the library's text>)", naming the two cases a user can act on.
std::string describe(GError* error, const char* failedStep) {
    g_dbus_error_strip_remote_error(error);
    const std::string detail =
        " (" + std::string(error->message != nullptr ? error->message : "no details") + ")";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return kLocked + detail;
    if (unreachable(*error)) return kNoKeyring + detail;
    return failedStep + detail;
}

// One exchange with the keyring, serialised with every other. libsecret keeps a process-wide
// proxy of the service on GLib's shared session-bus connection, made on first use and kept
// (dropping and rebuilding it leaves a little memory behind in GLib every time); it is dropped only
// after a failure that means the service went away, so that the next exchange finds a restarted
// keyring.
class Exchange {
  public:
    Exchange() : lock_(mutex()) {
        GError* raw = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        if (!bus_) {
            ErrorPtr error(raw);
            failure_ = describe(error.get(), kNoKeyring);
            return;
        }
        // GLib's shared connection would raise SIGTERM in this process if the bus went away: a
        // vanished keyring must never end a recording.
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Why there is no bus to talk on, if there is none.
    const std::optional<std::string>& failure() const { return failure_; }
    GDBusConnection* bus() const { return bus_.get(); }

    // Takes an error of the exchange and describes it. One saying the bus or the service is
    // gone drops the proxy, so that the next exchange connects anew.
    std::string fail(GError* raw, const char* failedStep) {
        ErrorPtr error(raw);
        const bool closed = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
        if (closed || unreachable(*error)) secret_service_disconnect();
        return describe(error.get(), failedStep);
    }

  private:
    static std::mutex& mutex() {
        static std::mutex value;
        return value;
    }

    std::lock_guard<std::mutex> lock_;
    BusPtr bus_;
    std::optional<std::string> failure_;
};

bool isText(const std::string& bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

// The items with `item`'s identity, locked ones included: their number, or the error.
Expected<int, std::string> countItems(Exchange& exchange, const Keychain::Item& item) {
    // The service's own SearchItems, called directly: it lists locked items too, prompts for
    // nothing and makes no object per item.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", item.service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", item.account.c_str());
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        exchange.bus(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes),
        G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    if (reply == nullptr)
        return Unexpected{exchange.fail(raw, "The keyring could not be searched")};
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const auto count =
        static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(locked);
    g_variant_unref(unlocked);
    g_variant_unref(reply);
    return count;
}

}  // namespace

Expected<std::optional<std::string>, std::string> Keychain::readAPIKey() {
    Exchange exchange;
    if (exchange.failure()) return Unexpected{*exchange.failure()};
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(&schema(), nullptr, &raw, "service",
                                                      item_.service.c_str(), "account",
                                                      item_.account.c_str(), nullptr));
    if (raw != nullptr) return Unexpected{exchange.fail(raw, "The keyring could not be read")};
    if (!value) {
        // Nothing found may also mean an item the user would not unlock: say so.
        auto count = countItems(exchange, item_);
        if (!count) return Unexpected{count.error()};
        if (count.value() > 0) return Unexpected{std::string(kLocked)};
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string key(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    if (!isText(key)) return Unexpected{std::string("The stored API key is not valid UTF-8 text")};
    return std::optional<std::string>(std::move(key));
}

std::optional<std::string> Keychain::writeAPIKey(const std::optional<std::string>& key) {
    const bool removing = !key || key->empty();
    if (!removing && !isText(*key)) return std::string(kNotText);
    Exchange exchange;
    if (exchange.failure()) return exchange.failure();
    GError* raw = nullptr;
    if (removing) {
        // FALSE without an error only means there was nothing to remove.
        secret_password_clear_sync(&schema(), nullptr, &raw, "service", item_.service.c_str(),
                                   "account", item_.account.c_str(), nullptr);
        if (raw != nullptr) return exchange.fail(raw, "The keyring could not remove the API key");
        // Items in a locked collection are silently left alone: only an empty search shows
        // that the key is really gone.
        auto count = countItems(exchange, item_);
        if (!count) return count.error();
        if (count.value() > 0) return std::string(kLocked);
        return std::nullopt;
    }
    // Replaces the item with the same attributes, if there is one.
    SecretValue* value =
        secret_value_new(key->data(), static_cast<gssize>(key->size()), "text/plain");
    const gboolean stored = secret_password_store_binary_sync(
        &schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &raw, "service",
        item_.service.c_str(), "account", item_.account.c_str(), nullptr);
    secret_value_unref(value);
    if (raw != nullptr) return exchange.fail(raw, "The keyring could not store the API key");
    if (!stored) return std::string("The keyring could not store the API key");
    return std::nullopt;
}

}  // namespace quorel
