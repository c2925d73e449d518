#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>

#include <string_view>

namespace quorel {

// The program's one set of icons, drawn as SVG and compiled in: each symbol name the controller
// and the windows use ("record.circle.fill", "mic.fill", …) is the name of a one-colour drawing in
// data/icons/symbols/, recoloured for the place it is shown (the text colour of a light or dark
// palette, or a tint that carries meaning). The tray's states have full-colour drawings of their
// own (data/icons/status/). Everything is rendered with Qt's SVG library, never through an icon
// theme or an optional image plugin.
struct StatusIcon {
    // Whether the set has a drawing for `symbol`.
    static bool has(std::string_view symbol);
    // `symbol` in `color`, `size` device-independent pixels square at `devicePixelRatio`; a null
    // pixmap for a symbol the set does not have.
    static QPixmap pixmap(std::string_view symbol, const QColor& color, int size,
                          qreal devicePixelRatio = 1);
    // An icon of `symbol` in `color` at the usual sizes, dimmed when disabled; null for a symbol
    // the set does not have.
    static QIcon icon(std::string_view symbol, const QColor& color);
    // The same in the application palette's text colour.
    static QIcon icon(std::string_view symbol);
    // The tray's full-colour drawing of a state symbol ("record.circle.fill", "waveform.slash",
    // …, as `MenuBarStatus` names them); null for any other symbol.
    static QIcon trayIcon(std::string_view symbol);
    // The application's own icon (data/icons/quorel.svg).
    static QIcon applicationIcon();
};

}  // namespace quorel
