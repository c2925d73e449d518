#pragma once

#include <optional>
#include <string>

#include "core/settings/api_key_store.h"

namespace quorel {

// The archive API key in the desktop's keyring: an item of the Secret Service (GNOME Keyring,
// KWallet, …) reached through libsecret on the D-Bus session bus. The item is found by exactly
// two attributes, "service" and "account" (whatever schema stored it, so `secret-tool lookup
// service ai.tarnwick.quorel.api account api-key` finds it too); its secret is the key's UTF-8
// bytes, stored and returned as given, not trimmed. A new item goes into the default collection.
//
// Without a keyring (no session bus, no Secret Service on it) or with a locked collection that
// cannot be unlocked, writing fails with a sentence saying so and reading finds no key; the key
// is never written anywhere else. Thread-safe: calls are synchronous exchanges with the service,
// one at a time in the process (a call may wait for the desktop's unlock prompt). The process
// stays on the session bus it first reached (GLib's shared connection).
class Keychain : public ApiKeyStore {
  public:
    struct Item {
        std::string service;
        std::string account;
    };
    // The item holding the program's key.
    static inline const Item kApiKeyItem{"ai.tarnwick.quorel.api", "api-key"};
    // The label the keyring shows for it.
    static constexpr const char* kLabel = "Quorel archive API key";

    // `item` other than kApiKeyItem only for tests, which must not touch the program's key.
    explicit Keychain(Item item = kApiKeyItem) : item_(std::move(item)) {}

    Expected<std::optional<std::string>, std::string> readAPIKey() override;
    std::optional<std::string> writeAPIKey(const std::optional<std::string>& key) override;

  private:
    Item item_;
};

}  // namespace quorel
