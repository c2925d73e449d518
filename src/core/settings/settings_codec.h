#pragma once

#include <nlohmann/json.hpp>

#include "core/settings/app_settings.h"
#include "core/settings/setting_key.h"

namespace quorel {

// The settings' JSON form: one member per key of the top-level object, each value in its plain
// JSON type (texts, booleans, numbers, a sorted array of texts), enumerations as their raw text.
// Reading is forgiving, key by key: a missing member or one of the wrong JSON type reads as the
// default, an unknown enumeration text as the enumeration's first value.
class SettingsCodec {
  public:
    using Json = nlohmann::json;

    // The settings held by `object`; anything but a JSON object reads as AppSettings::defaults().
    static AppSettings decode(const Json& object);
    // Stores the value of `key` from `settings` in `object` (a JSON object), leaving every other
    // member as it is. An absent optional value removes the member.
    static void encode(SettingKey key, const AppSettings& settings, Json& object);
};

}  // namespace quorel
