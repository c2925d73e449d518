#include "ui/snapshot.h"

#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <memory>

#include "controller/app_state.h"
#include "ui/appearance.h"
#include "ui/menu_view.h"
#include "ui/recording_pill.h"
#include "ui/setup_window.h"

namespace quorel {
namespace {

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
        QApplication::setPalette(Appearance::palette(dark));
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
        const std::pair<AppState::PreviewState, const char*> pills[] = {
            {AppState::PreviewState::recordingMeeting, "hud-recording"},
            {AppState::PreviewState::silentSystemWarning, "hud-silent"}};
        for (const auto& [preview, stem] : pills) {
            AppState state(loop, preview);
            const QImage image = RecordingPill::renderPreview(state, Appearance::palette(dark));
            const std::string name = std::string(stem) + "-" + appearance + ".png";
            const auto path = folder / name;
            if (image.isNull() || !image.save(QString::fromStdString(path.string()), "PNG")) {
                return Unexpected<std::string>("could not write " + path.string());
            }
            written.push_back(name);
        }
        {
            AppState state(loop, AppState::PreviewState::setupNeeded);
            SetupWindow setup(state, DesktopActions{});
            setup.showStep("connect");
            auto saved = save(setup, folder, "onboarding-connect-" + appearance + ".png");
            if (!saved) return Unexpected<std::string>(saved.error());
            written.push_back(*saved);
        }
    }
    QApplication::setPalette(original);
    return written;
}

}  // namespace quorel
