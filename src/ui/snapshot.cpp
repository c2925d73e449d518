/*
 * Renders the snapshot mode's PNG files. For a light and then a dark appearance, it builds each
 * view against a fresh AppState in a preview state, grabs it off screen and saves it into one
 * folder. Plain widgets go through save, which sizes them to their size hint. Whole windows go
 * through saveWindow and WindowFit, and the recording pill draws its own QImage for saveImage.
 * Saved names are collected in order, the first failure ends the run with its message, and the
 * palette Appearance::apply changes is put back once both passes finish.
 */
#include "ui/snapshot.h"

#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>

#include <memory>
#include <string_view>

#include "controller/app_state.h"
#include "ui/appearance.h"
#include "ui/menu_view.h"
#include "ui/recording_pill.h"
#include "ui/settings_window.h"
#include "ui/setup_window.h"
#include "ui/window_fit.h"

namespace quorel {
namespace {

// Answers the bare name, not the full path, so render's list holds names inside the folder. A null
// image, from a grab that produced nothing, fails the same way as a failed write.
Expected<std::string, std::string> saveImage(const QImage& image,
                                             const std::filesystem::path& folder,
                                             const std::string& name) {
    const auto path = folder / name;
    if (image.isNull() || !image.save(QString::fromStdString(path.string()), "PNG")) {
        return Unexpected<std::string>("could not write " + path.string());
    }
    return name;
}

// Polishing first applies the style, so that adjustSize measures the size hint with the fonts and
// margins the picture will show.
Expected<std::string, std::string> save(QWidget& widget, const std::filesystem::path& folder,
                                        const std::string& name) {
    widget.ensurePolished();
    widget.adjustSize();
    return saveImage(widget.grab().toImage(), folder, name);
}

// A window that sizes itself to its content, at that size (adjustSize would hold it to a part
// of the screen, which off screen is small).
Expected<std::string, std::string> saveWindow(QWidget& window, const std::filesystem::path& folder,
                                              const std::string& name) {
    WindowFit::fit(window);
    return saveImage(window.grab().toImage(), folder, name);
}

// The settings tabs by their pictures' names and the names SettingsWindow::showTab knows.
constexpr std::pair<std::string_view, std::string_view> kSettingsTabs[] = {
    {"general", "general"}, {"meetings", "meetings"}, {"storage", "audio"}, {"voice", "voice"}};

}  // namespace

Expected<std::vector<std::string>, std::string> Snapshot::render(
    const std::filesystem::path& folder, MainLoop& loop) {
    // Creating a folder that already exists is no error; only a failure to create it ends the
    // render before anything is drawn.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return Unexpected<std::string>("cannot create " + folder.string() + ": " + error.message());
    }
    // Appearance::apply replaces the application palette in each pass; the palette from before is
    // kept here so it can be restored at the end.
    const QPalette original = QApplication::palette();
    std::vector<std::string> written;
    // Records a successful save's name and turns a failure into its message. Each call site can
    // then return at the first failed file, since keep answers a message only when saving failed.
    const auto keep =
        [&written](Expected<std::string, std::string> saved) -> std::optional<std::string> {
        if (!saved) return saved.error();
        written.push_back(*saved);
        return std::nullopt;
    };
    // Light first, then dark. Every picture name ends in the appearance; e.g. the setup step named
    // connect in the dark pass gives onboarding-connect-dark.png.
    for (const bool dark : {false, true}) {
        const std::string appearance = dark ? "dark" : "light";
        Appearance::apply(dark);
        // Each preview state gets its own AppState, so nothing set for one picture carries into
        // the next. The menu is pinned to 360 pixels wide, and only its height follows the
        // content.
        for (const auto preview : AppState::previewStates()) {
            AppState state(loop, preview);
            MenuView view(state, DesktopActions{});
            view.setAutoFillBackground(true);
            view.setFixedWidth(360);
            const auto name =
                "menu-" + std::string(AppState::previewName(preview)) + "-" + appearance + ".png";
            if (auto failed = keep(save(view, folder, name))) return Unexpected(*failed);
        }
        // The pill is drawn only for a recording meeting and a silent-system warning, with the
        // pass's palette handed in rather than taken from the application.
        const std::pair<AppState::PreviewState, const char*> pills[] = {
            {AppState::PreviewState::recordingMeeting, "hud-recording"},
            {AppState::PreviewState::silentSystemWarning, "hud-silent"}};
        for (const auto& [preview, stem] : pills) {
            AppState state(loop, preview);
            const QImage image = RecordingPill::renderPreview(state, Appearance::palette(dark));
            const std::string name = std::string(stem) + "-" + appearance + ".png";
            if (auto failed = keep(saveImage(image, folder, name))) return Unexpected(*failed);
        }
        // The setup window as a new user meets it: no key yet.
        for (const SetupText::Step step : SetupText::allSteps) {
            // A fresh state and window for each step, so every picture starts from the same
            // setupNeeded state before showStep moves to its step.
            AppState state(loop, AppState::PreviewState::setupNeeded);
            SetupWindow setup(state, DesktopActions{});
            setup.showStep(std::string(SetupText::name(step)));
            const auto name =
                "onboarding-" + std::string(SetupText::name(step)) + "-" + appearance + ".png";
            if (auto failed = keep(saveWindow(setup, folder, name))) return Unexpected(*failed);
        }
        // The stem names the file, and tab is what showTab is given; the picture named storage
        // shows the tab named audio.
        for (const auto& [stem, tab] : kSettingsTabs) {
            AppState state(loop, AppState::PreviewState::idle);
            SettingsWindow settings(state, DesktopActions{});
            settings.showTab(std::string(tab));
            const auto name = "settings-" + std::string(stem) + "-" + appearance + ".png";
            if (auto failed = keep(saveWindow(settings, folder, name))) return Unexpected(*failed);
        }
        // The voice panel with voice commands on and a chosen model too slow for this computer
        // (the preview's figures): how slow, and the quicker models.
        {
            // Listening is switched on before the window is built, so the window is built with
            // voice commands already on.
            AppState state(loop, AppState::PreviewState::idle);
            state.voice().setListeningEnabled(true);
            SettingsWindow settings(state, DesktopActions{});
            settings.showTab("voice");
            const auto name = "settings-voice-slow-model-" + appearance + ".png";
            if (auto failed = keep(saveWindow(settings, folder, name))) return Unexpected(*failed);
        }
    }
    // Reached after both appearances are done; the list holds the names in the order they were
    // written.
    QApplication::setPalette(original);
    return written;
}

}  // namespace quorel
