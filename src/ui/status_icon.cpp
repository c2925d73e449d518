/*
 * Renders the compiled-in SVG drawings into pixmaps and icons with QSvgRenderer. A one-colour
 * symbol is read from :/icons/symbols/, its currentColor replaced by the requested colour, then
 * rendered and kept in QPixmapCache under a key of symbol, colour, size and ratio. icon builds a
 * QIcon from these pixmaps at every size in kIconSizes and two ratios. Tray states and the
 * application icon use full-colour drawings rendered as they are, without recolouring or the
 * cache. A missing resource or invalid SVG yields null pixmaps rather than an error.
 */
#include "ui/status_icon.h"

#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>

#include <array>

namespace quorel {
namespace {

struct TrayDrawing {
    std::string_view symbol;
    const char* path;
};

// The tray's states in colour: a theme's record or warning icon differs too much between themes
// to carry the state, so these are drawn once for all of them.
constexpr std::array kTrayDrawings = {
    TrayDrawing{"record.circle.fill", ":/icons/status/quorel-recording.svg"},
    TrayDrawing{"video.badge.waveform", ":/icons/status/quorel-meeting.svg"},
    TrayDrawing{"exclamationmark.triangle.fill", ":/icons/status/quorel-attention.svg"},
    TrayDrawing{"waveform.circle", ":/icons/status/quorel-watching.svg"},
    TrayDrawing{"waveform.slash", ":/icons/status/quorel-idle.svg"},
};

// Every icon is rendered at each of these sizes in device-independent pixels, so a tray or toolbar
// can pick the nearest one instead of scaling.
constexpr std::array kIconSizes = {16, 22, 24, 32, 48, 64};

QString symbolPath(std::string_view symbol) {
    return QStringLiteral(":/icons/symbols/") +
           QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) +
           QStringLiteral(".svg");
}

// A missing or unreadable resource gives an empty array, which callers treat as no drawing.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Renders at size × ratio physical pixels and marks the pixmap with the ratio, so it paints at
// `size` logical pixels; e.g. size 24 at ratio 2.0 gives a 48×48 pixmap shown 24 wide. The painter
// ends in its own block before the ratio is set.
QPixmap render(const QByteArray& svg, int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace

bool StatusIcon::has(std::string_view symbol) {
    // Only checks that the resource exists; the SVG is neither read nor validated here.
    return !symbol.empty() && QFile::exists(symbolPath(symbol));
}

QPixmap StatusIcon::pixmap(std::string_view symbol, const QColor& color, int size,
                           qreal devicePixelRatio) {
    if (symbol.empty() || size <= 0) return {};
    // Every input that changes the output is in the key, so two tints differing only in alpha are
    // cached apart.
    const QString key =
        QStringLiteral("quorel-symbol:%1:%2:%3:%4")
            .arg(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())))
            .arg(color.rgba())
            .arg(size)
            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QByteArray svg = readResource(symbolPath(symbol));
    if (svg.isEmpty()) return {};
    // The drawings paint in "currentColor"; the colour's alpha goes in as an opacity so that a
    // translucent tint stays translucent.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QPixmap pixmap = render(svg, size, devicePixelRatio);
    if (pixmap.isNull()) return {};
    // An opaque colour needs no second pass. A translucent one has the opaque rendering drawn at
    // its alpha onto a transparent pixmap of the same ratio.
    if (color.alpha() < 255) {
        QPixmap faded(pixmap.size());
        faded.fill(Qt::transparent);
        faded.setDevicePixelRatio(devicePixelRatio);
        QPainter painter(&faded);
        painter.setOpacity(color.alphaF());
        painter.drawPixmap(0, 0, pixmap);
        painter.end();
        pixmap = faded;
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon StatusIcon::icon(std::string_view symbol, const QColor& color) {
    if (!has(symbol)) return {};
    QColor disabled = color;
    // The disabled state keeps the hue at 40 % of the colour's alpha; e.g. an opaque colour
    // becomes 0.4 and an alpha of 0.5 becomes 0.2.
    disabled.setAlphaF(color.alphaF() * 0.4);
    QIcon icon;
    for (int size : kIconSizes) {
        for (qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(pixmap(symbol, color, size, ratio), QIcon::Normal);
            icon.addPixmap(pixmap(symbol, disabled, size, ratio), QIcon::Disabled);
        }
    }
    return icon;
}

QIcon StatusIcon::icon(std::string_view symbol) {
    return icon(symbol, QGuiApplication::palette().color(QPalette::WindowText));
}

QIcon StatusIcon::trayIcon(std::string_view symbol) {
    // Only the symbols in kTrayDrawings have a tray drawing, rendered at ratio 1 only; any other
    // symbol gets a null icon.
    for (const TrayDrawing& drawing : kTrayDrawings) {
        if (drawing.symbol != symbol) continue;
        const QByteArray svg = readResource(QString::fromLatin1(drawing.path));
        QIcon icon;
        for (int size : kIconSizes) icon.addPixmap(render(svg, size, 1));
        return icon;
    }
    return {};
}

QIcon StatusIcon::applicationIcon() {
    // Rendered at both ratios like the symbol icons, but uncoloured and uncached.
    const QByteArray svg = readResource(QStringLiteral(":/icons/quorel.svg"));
    QIcon icon;
    for (int size : kIconSizes) {
        for (qreal ratio : {1.0, 2.0}) icon.addPixmap(render(svg, size, ratio));
    }
    return icon;
}

}  // namespace quorel
