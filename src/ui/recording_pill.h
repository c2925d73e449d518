#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPalette>

#include "controller/app_state.h"
#include "controller/pill_placement.h"

class QScreen;
class QWidget;
class QWindow;

namespace quorel {

class RecordingHUDView;

// The recording pill: a small capsule that floats above every window while a recording runs or is
// being saved, when the setting "showRecordingHUD" is on. It shows the recording's title, clock,
// meters, a warning when system audio is silent and a Stop button (RecordingHUDView).
//
// Its window is a frameless tool window that stays on top and never takes the keyboard focus: it
// is shown without activation and tells the window manager it does not accept focus, so a click on
// Stop acts at once and the application the user works in keeps the focus. The hook
// `prepareWindow` asks the desktop for what the toolkit cannot say, such as a place on every
// virtual desktop (on X11, X11WindowHints). Other programs can still see it: X11 and Wayland offer
// no way to keep a window out of screen recordings and screen shares, so a recording or a share
// of the whole screen shows the pill.
//
// It can be dragged by its background anywhere; where it was left is stored per screen as ratios
// of the free travel on that screen's available area ("hudOriginXRatio", "hudOriginYRatio", with
// the screen's number PillPlacement::screenID in "hudOriginScreenID") and used when the window is
// first made. The window is made at the first show, hidden (not destroyed) between recordings and
// destroyed by shutdown(). Everything runs on the GUI thread, which is the controller's.
class RecordingPill final : public QObject {
  public:
    struct Hooks {
        // Called with the pill's window (created, not yet visible) before each show.
        std::function<void(QWindow& window)> prepareWindow;
        // What the silence warning does: open the desktop's sound settings.
        std::function<void()> openSoundSettings;
    };

    // Follows `state` (which must outlive the pill): shown or hidden after every change of the
    // phase and of the settings.
    explicit RecordingPill(AppState& state, Hooks hooks = {});
    ~RecordingPill() override;
    RecordingPill(const RecordingPill&) = delete;
    RecordingPill& operator=(const RecordingPill&) = delete;

    // Shows the pill when it is wanted (the setting is on and a recording runs or is being saved),
    // else hides it.
    void update();
    // Stops following the screens and destroys the window.
    void shutdown();

    // The pill's window; absent until first shown and after shutdown().
    QWidget* window() const { return panel_.get(); }
    RecordingHUDView* view() const { return view_; }

    // The pill's content for `previewState` as the snapshot mode shows it: drawn with `palette`
    // on that palette's window colour with 12 points of room on every side, at `scale` pixels per
    // point.
    static QImage renderPreview(AppState& previewState,
                                const QPalette& palette = QGuiApplication::palette(),
                                double scale = 1);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show();
    void create();
    void watchScreens();
    void positionPanel(int width, int height);
    void savePosition();
    void clampToVisibleScreen();
    void resizeAndClamp();
    // Sets the window's frame; this move is not saved as the user's.
    void place(const PillPlacement::Rect& frame);
    // The panel's own screen when it has one, else the main one, else the first.
    QScreen* panelScreen() const;

    AppState& state_;
    Hooks hooks_;
    int observer_ = 0;
    std::unique_ptr<QWidget> panel_;
    RecordingHUDView* view_ = nullptr;
    // Owns the screen notifications' connections: gone with it.
    std::unique_ptr<QObject> screenWatch_;
    // Where the pill last put its window itself: a move there is not the user's.
    std::optional<QPoint> placedAt_;
    // Where a drag started: the pointer's offset from the window's corner.
    std::optional<QPoint> dragOffset_;
    // Moves made by the window manager are saved once they settle.
    QTimer saveSoon_;
};

}  // namespace quorel
