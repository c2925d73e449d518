/*
 * Builds the application's palette from Fusion's standard one, dark on request, and asks the
 * desktop portal over the session bus whether the user prefers a dark colour scheme. followDesktop
 * reads that preference and calls apply only when it differs from the lightness of the palette in
 * use. apply installs a ContrastStyle together with the matching palette. A missing bus, a failed
 * or late reply, or no preference leaves the look unchanged.
 */
#include "ui/appearance.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <memory>

#include "ui/contrast_style.h"

namespace quorel {

QPalette Appearance::palette(bool dark) {
    // The Fusion style object is needed only for its standard palette, the light one, and is freed
    // on return.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QPalette palette = fusion->standardPalette();
    if (!dark) return palette;
    // Fields and check boxes a step lighter than the window: Fusion outlines them in a darker
    // shade of the window, which a darker field would swallow.
    const QColor window(0x2b, 0x2b, 0x2e), base(0x3c, 0x3c, 0x40), text(0xec, 0xec, 0xee);
    const QColor disabled(0x80, 0x80, 0x84);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0xa0));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x58));
    palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x48));
    palette.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x64));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Disabled text on buttons, windows and fields shares one mid grey, dimmer than the enabled
    // text.
    for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

std::optional<bool> Appearance::desktopPrefersDark() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage read = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    read << QString("org.freedesktop.appearance") << QString("color-scheme");
    // The portal answers at once or not at all; the interface must not wait long for it.
    const QDBusMessage reply = bus.call(read, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    // The value arrives wrapped in one or two variants depending on the portal's version.
    QVariant value = reply.arguments().first();
    // Unwraps until the value is no longer a D-Bus variant, so both the single and the double
    // wrapping end at the number.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // In the freedesktop appearance setting 0 means no preference and 1 dark; any other value
    // counts as light here.
    if (!ok || scheme == 0) return std::nullopt;
    return scheme == 1;
}

void Appearance::followDesktop() {
    const auto dark = desktopPrefersDark();
    if (!dark) return;
    // A window colour with lightness below 128 of 255 counts as dark: the dark window (0x2b, 0x2b,
    // 0x2e) has lightness 44.
    const bool paletteIsDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    if (*dark == paletteIsDark) return;
    apply(*dark);
}

void Appearance::apply(bool dark) {
    // QApplication takes ownership of the new style and deletes the previous one.
    QApplication::setStyle(new ContrastStyle);
    QApplication::setPalette(palette(dark));
}

}  // namespace quorel
