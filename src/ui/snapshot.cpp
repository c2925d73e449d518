#include "ui/snapshot.h"

#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <memory>

#include "controller/app_state.h"
#include "ui/menu_view.h"

namespace quorel {
namespace {

// The two appearances: Fusion's own light palette and a dark one of the same shape.
QPalette appearancePalette(bool dark) {
    QPalette palette = QStyleFactory::create("Fusion")->standardPalette();
    if (!dark) return palette;
    const QColor window(0x2b, 0x2b, 0x2e), base(0x1e, 0x1e, 0x20), text(0xec, 0xec, 0xee);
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
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x58));
    palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x48));
    palette.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x64));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x84));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x84));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x84));
    return palette;
}

Expected<std::string, std::string> save(QWidget& widget, const std::filesystem::path& folder,
                                        const std::string& name) {
    widget.ensurePolished();
    widget.adjustSize();
    const QImage image = widget.grab().toImage();
    const auto path = folder / name;
    if (image.isNull() || !image.save(QString::fromStdString(path.string()), "PNG")) {
        return Unexpected<std::string>("could not write " + path.string());
    }
    return name;
}

}  // namespace

Expected<std::vector<std::string>, std::string> Snapshot::render(
    const std::filesystem::path& folder, MainLoop& loop) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return Unexpected<std::string>("cannot create " + folder.string() + ": " + error.message());
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const QPalette original = QApplication::palette();
    std::vector<std::string> written;
    for (const bool dark : {false, true}) {
        const std::string appearance = dark ? "dark" : "light";
        QApplication::setPalette(appearancePalette(dark));
        for (const auto preview : AppState::previewStates()) {
            AppState state(loop, preview);
            MenuView view(state, DesktopActions{});
            view.setAutoFillBackground(true);
            view.setFixedWidth(360);
            const auto name =
                "menu-" + std::string(AppState::previewName(preview)) + "-" + appearance + ".png";
            auto saved = save(view, folder, name);
            if (!saved) return Unexpected<std::string>(saved.error());
            written.push_back(*saved);
        }
    }
    QApplication::setPalette(original);
    return written;
}

}  // namespace quorel
