#pragma once

#include <QtGui/QIcon>

#include <string>
#include <string_view>

namespace quorel {

// The icons of the tray and the menu: each symbol name the controller uses ("record.circle.fill",
// "waveform.slash", …) maps to a freedesktop icon name of the desktop's theme, with an icon
// bundled in the program for themes that lack it.
struct StatusIcon {
    // The freedesktop icon name for `symbol` ("media-record", …); empty when none fits.
    static std::string_view themeName(std::string_view symbol);
    // The bundled fallback (a resource path such as ":/icons/status/quorel-recording.svg"), or
    // empty when the symbol has none.
    static std::string_view bundledPath(std::string_view symbol);
    // The theme's icon when the theme has it, otherwise the bundled one.
    static QIcon icon(std::string_view symbol);
};

}  // namespace quorel
