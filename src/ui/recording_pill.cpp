/*
 * Owns the floating pill window: it creates the window on first need, shows, hides and places it,
 * lets the user drag it and stores where it was left. The state observer and update decide
 * visibility; create builds a tool window around a RecordingHUDView, places it from the stored
 * ratios and starts watchScreens. Every move the pill makes itself goes through place, which
 * records placedAt_ so that eventFilter can tell the user's moves from the pill's own. User moves
 * are saved on drag release or, for window-manager moves, once saveSoon_ has rested.
 */
#include "ui/recording_pill.h"

#include <QtCore/QEvent>
#include <QtGui/QBitmap>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cmath>
#include <vector>

#include "controller/pill_content.h"
#include "ui/recording_hud_view.h"

namespace quorel {
namespace {

using Rect = PillPlacement::Rect;

// Room added on each side of the row in renderPreview's image.
constexpr int kPreviewPadding = 12;
// A move by the window manager counts once it has rested this long.
constexpr int kSettleMs = 300;

Rect fromQt(const QRect& rect) {
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

// Rounds to the nearest integer, so fractional frames from the ratios land on the nearest pixel
// instead of being truncated.
QRect toQt(const Rect& rect) {
    return {static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
            static_cast<int>(std::lround(rect.width)), static_cast<int>(std::lround(rect.height))};
}

// A screen is numbered from its name through PillPlacement::screenID, not from its index in the
// screen list.
std::uint32_t screenNumber(const QScreen& screen) {
    return PillPlacement::screenID(screen.name().toStdString());
}

// The screen numbered `wanted` when connected, else the main one, else the first; null without
// any screen.
QScreen* chooseScreen(std::optional<std::uint32_t> wanted) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<std::uint32_t> numbers;
    std::optional<std::size_t> main;
    for (QScreen* screen : screens) {
        // The primary screen's index is taken before its number is pushed, so main and numbers
        // line up; PillPlacement::chooseScreen returns an index into the same list.
        if (screen == QGuiApplication::primaryScreen()) main = numbers.size();
        numbers.push_back(screenNumber(*screen));
    }
    const auto chosen = PillPlacement::chooseScreen(numbers, wanted, main);
    return chosen ? screens[static_cast<qsizetype>(*chosen)] : nullptr;
}

// The capsule the window is cut to, so that no square corners show where nothing blends the
// see-through edge with what lies behind (an X server without a compositing manager).
QRegion capsuleMask(const QSize& size) {
    QBitmap bitmap(size);
    // color0 clears the bitmap (cut away) and color1 marks the capsule's pixels (kept).
    bitmap.fill(Qt::color0);
    QPainter painter(&bitmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    // Half the height as radius matches the capsule that the view paints.
    const double radius = size.height() / 2.0;
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    painter.end();
    return QRegion(bitmap);
}

}  // namespace

RecordingPill::RecordingPill(AppState& state, Hooks hooks)
    : state_(state), hooks_(std::move(hooks)) {
    // Single-shot and restarted on every move, so a run of moves is saved once, kSettleMs after
    // the last.
    saveSoon_.setSingleShot(true);
    saveSoon_.setInterval(kSettleMs);
    QObject::connect(&saveSoon_, &QTimer::timeout, this, [this] { savePosition(); });
    observer_ = state_.addObserver([this](AppState::Property property) {
        if (property == AppState::Property::phase || property == AppState::Property::settings) {
            update();
        }
    });
    // Applies the current state at once, so a pill made during a recording shows right away.
    update();
}

RecordingPill::~RecordingPill() {
    state_.removeObserver(observer_);
    // shutdown also runs here, so the window is destroyed together with the pill.
    shutdown();
}

void RecordingPill::update() {
    if (PillContent::wanted(state_.settings().showRecordingHUD, state_.recording().phase())) {
        show();
    } else if (panel_) {
        // Hiding keeps the window and its view for the next recording; a save still waiting to
        // settle is dropped with the hide.
        saveSoon_.stop();
        panel_->hide();
    }
}

void RecordingPill::shutdown() {
    saveSoon_.stop();
    // Deleting screenWatch_ ends every screen connection and any queued clamp, for which it is the
    // context object.
    screenWatch_.reset();
    // The view is a child of the panel and dies with it; the pointer is cleared so it never
    // outlives the view.
    view_ = nullptr;
    panel_.reset();
}

void RecordingPill::show() {
    if (panel_) {
        // An existing window is refitted to the view's current size on each show.
        resizeAndClamp();
        if (!panel_->isVisible()) {
            // The hook runs only when the window is about to become visible, not when a visible
            // pill is raised again.
            if (hooks_.prepareWindow && panel_->windowHandle())
                hooks_.prepareWindow(*panel_->windowHandle());
            panel_->show();
        }
        panel_->raise();
        return;
    }
    create();
}

void RecordingPill::create() {
    panel_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                    Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus);
    panel_->setObjectName("recordingPill");
    panel_->setWindowTitle("Quorel recording");
    // With this and WindowDoesNotAcceptFocus, showing or clicking the pill leaves the focus with
    // the user's application.
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    // The translucent background lets the capsule's rounded ends show what lies behind; the mask
    // set in eventFilter covers desktops that cannot blend it.
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(panel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new RecordingHUDView(state_, hooks_.openSoundSettings, panel_.get());
    layout->addWidget(view_);
    // The pill filters its own window's events for dragging, move tracking and the mask.
    panel_->installEventFilter(this);

    const Rect size =
        PillPlacement::firstSize(view_->sizeHint().width(), view_->sizeHint().height());
    positionPanel(static_cast<int>(size.width), static_cast<int>(size.height));
    // winId() makes the native window exist, so windowHandle() is not null when the hook runs
    // before the first show.
    panel_->winId();  // the native window, for the hook
    if (hooks_.prepareWindow && panel_->windowHandle())
        hooks_.prepareWindow(*panel_->windowHandle());
    panel_->show();
    panel_->raise();
    watchScreens();
}

void RecordingPill::watchScreens() {
    // The guard keeps repeated calls from connecting every screen twice.
    if (screenWatch_) return;
    screenWatch_ = std::make_unique<QObject>();
    // After a change of the screens the window may lie off every visible area: bring it back once
    // the toolkit has moved it to a remaining screen.
    const auto clampSoon = [this] {
        // A zero-delay single shot defers the clamp until the toolkit has finished the screen
        // change and moved the window.
        QTimer::singleShot(0, screenWatch_.get(), [this] {
            if (panel_) clampToVisibleScreen();
        });
    };
    // follow holds a copy of clampSoon, so the screenAdded handler can still use both after
    // watchScreens returns.
    const auto follow = [this, clampSoon](QScreen* screen) {
        QObject::connect(screen, &QScreen::availableGeometryChanged, screenWatch_.get(), clampSoon);
        QObject::connect(screen, &QScreen::geometryChanged, screenWatch_.get(), clampSoon);
    };
    // Screens present now are connected here; later ones through screenAdded, which also clamps.
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
    auto* application = qGuiApp;
    QObject::connect(application, &QGuiApplication::screenAdded, screenWatch_.get(),
                     [follow, clampSoon](QScreen* screen) {
                         follow(screen);
                         clampSoon();
                     });
    QObject::connect(application, &QGuiApplication::screenRemoved, screenWatch_.get(), clampSoon);
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, screenWatch_.get(),
                     clampSoon);
}

void RecordingPill::positionPanel(int width, int height) {
    const AppSettings& settings = state_.settings();
    QScreen* screen = chooseScreen(settings.hudOriginScreenID);
    // Without any screen, PillPlacement::kFallbackArea is the area.
    const Rect area = screen ? fromQt(screen->availableGeometry()) : PillPlacement::kFallbackArea;
    // The stored ratios are applied to the chosen screen's available area; the stored screen
    // number picks the screen, else the main or the first.
    place(PillPlacement::initialFrame(area, width, height, settings.hudOriginXRatio,
                                      settings.hudOriginYRatio));
}

QScreen* RecordingPill::panelScreen() const {
    std::optional<std::uint32_t> own;
    // The panel's screen is looked up again by number, so a screen no longer connected yields the
    // main or the first.
    if (panel_ && panel_->screen()) own = screenNumber(*panel_->screen());
    return chooseScreen(own);
}

void RecordingPill::savePosition() {
    if (!panel_) return;
    QScreen* screen = panelScreen();
    if (screen == nullptr) return;
    // The ratios are measured against the screen's available area and stored with that screen's
    // number, which positionPanel reads back.
    const auto ratios =
        PillPlacement::ratios(fromQt(panel_->geometry()), fromQt(screen->availableGeometry()));
    state_.preferences().setHUDOrigin(ratios.x, ratios.y, screenNumber(*screen));
}

void RecordingPill::clampToVisibleScreen() {
    QScreen* screen = panelScreen();
    if (screen == nullptr) return;
    place(PillPlacement::clamped(fromQt(panel_->geometry()), fromQt(screen->availableGeometry())));
}

void RecordingPill::resizeAndClamp() {
    QScreen* screen = panelScreen();
    const Rect area = screen ? fromQt(screen->availableGeometry()) : PillPlacement::kFallbackArea;
    const QSize fitting = view_->sizeHint();
    // PillPlacement::resized computes the new frame from the current one, the view's fitting size
    // and the area.
    place(PillPlacement::resized(fromQt(panel_->geometry()), fitting.width(), fitting.height(),
                                 area));
}

void RecordingPill::place(const PillPlacement::Rect& frame) {
    const QRect wanted = toQt(frame);
    // placedAt_ is set before setGeometry, so the Move event that follows matches it and is not
    // saved as the user's.
    placedAt_ = wanted.topLeft();
    // An unchanged geometry is not set again, which avoids a needless move and resize.
    if (panel_->geometry() != wanted) panel_->setGeometry(wanted);
}

bool RecordingPill::eventFilter(QObject* watched, QEvent* event) {
    // Events for other objects, or after shutdown, go straight to the base implementation.
    if (!panel_ || watched != panel_.get()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // The pointer's offset from the window's corner is kept for the whole drag, so the
                // window follows the pointer without jumping.
                dragOffset_ = mouse->globalPosition().toPoint() - panel_->pos();
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (dragOffset_ && (mouse->buttons() & Qt::LeftButton)) {
                // This move takes pos away from placedAt_, so the Move case arms saveSoon_; the
                // release below stops it.
                panel_->move(mouse->globalPosition().toPoint() - *dragOffset_);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (dragOffset_ && mouse->button() == Qt::LeftButton) {
                dragOffset_.reset();
                // A drag is saved at once on release, and the timer armed by its moves is stopped
                // so that it does not save a second time.
                saveSoon_.stop();
                savePosition();
                return true;
            }
            break;
        }
        case QEvent::Move:
            // The user's moves: a drag, or the window manager's own (a keyboard move, say).
            // A window's moves arrive late (from the X server); the pill's own placing is not one.
            if (panel_->pos() != placedAt_ && panel_->isVisible()) saveSoon_.start();
            break;
        case QEvent::Resize:
            // Each resize cuts the mask again to the new size, so the capsule shape follows the
            // window.
            panel_->setMask(capsuleMask(panel_->size()));
            break;
        default:
            break;
    }
    // Cases that fall through still reach the base implementation, so the panel handles those
    // events as usual.
    return QObject::eventFilter(watched, event);
}

QImage RecordingPill::renderPreview(AppState& previewState, const QPalette& palette, double scale) {
    // A temporary view on the preview state with no sound-settings action; it lives only for this
    // call.
    RecordingHUDView view(previewState, {});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setPalette(palette);
    view.show();  // lays the row out; nothing appears on a screen
    // Resizing to the size hint after the layout pass gives the row its final size.
    view.resize(view.sizeHint());
    const QSize size = view.size() + QSize(2 * kPreviewPadding, 2 * kPreviewPadding);
    // The image is in pixels and carries the scale as its device pixel ratio, so painting is in
    // points: at scale 2, a 274 by 44 view plus padding (298 by 68) becomes 596 by 136 pixels.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // The window-colour fill is the background that the see-through capsule is drawn over.
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    // With only DrawChildren, no widget background is filled in, so the view's capsule lies
    // directly on the fill.
    view.render(&painter, QPoint(kPreviewPadding, kPreviewPadding), QRegion(),
                QWidget::DrawChildren);
    painter.end();
    return image;
}

}  // namespace quorel
