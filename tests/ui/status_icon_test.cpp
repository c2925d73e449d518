/*
 * Tests the drawings StatusIcon hands out. Every symbol the interface names must exist, paint a
 * shape at 16 px that is neither near-empty nor a full square, take whichever colour is asked for,
 * and stay visible but dimmed in the disabled mode. Tray states must come out in colour except
 * idle, and unknown names give null icons and pixmaps. painted() reduces a pixmap to its count of
 * non-transparent pixels and the colour of its most opaque pixel, and the checks compare those two
 * values. Each test first calls qtTestApplication so Qt's GUI classes have an application to run
 * in.
 */
#include "ui/status_icon.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/meeting_detection/meeting_catalog.h"
#include "support/qt_test_application.h"

namespace quorel {
namespace {

// Summary of a rendered pixmap; when nothing is painted, count is 0 and strongest keeps its
// default-constructed QColor.
struct PaintedPixels {
    int count = 0;
    QColor strongest;
};

PaintedPixels painted(const QPixmap& pixmap) {
    // Converts to one fixed 32-bit format so every pixel is read back as a plain ARGB value,
    // whatever format the pixmap was created in.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    PaintedPixels result;
    int bestAlpha = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Fully transparent pixels are background and are neither counted nor considered for
            // the strongest colour.
            if (qAlpha(pixel) == 0) continue;
            ++result.count;
            // The strict comparison keeps the first pixel found at the highest alpha, scanning row
            // by row from the top. The most opaque pixel carries the fill colour best, because
            // antialiased edge pixels blend it with transparency.
            if (qAlpha(pixel) > bestAlpha) {
                bestAlpha = qAlpha(pixel);
                result.strongest = QColor::fromRgba(pixel);
            }
        }
    }
    return result;
}

// Every symbol a window or the tray names: the menu's, the setup window's, the settings' tabs
// and the meeting application groups'. A missing drawing is an empty slot beside a label.
std::vector<std::string> namedSymbols() {
    std::vector<std::string> symbols = {"record.circle.fill",
                                        "record.circle",
                                        "stop.fill",
                                        "video.badge.waveform",
                                        "exclamationmark.triangle.fill",
                                        "exclamationmark.circle.fill",
                                        "exclamationmark.icloud.fill",
                                        "icloud.and.arrow.up",
                                        "waveform.circle",
                                        "waveform.slash",
                                        "waveform",
                                        "mic.fill",
                                        "mic.slash",
                                        "speaker.wave.2.fill",
                                        "video",
                                        "video.fill",
                                        "video.slash",
                                        "folder",
                                        "questionmark.folder",
                                        "checkmark",
                                        "checkmark.circle.fill",
                                        "xmark",
                                        "xmark.octagon.fill",
                                        "bandage",
                                        "wrench.and.screwdriver.fill",
                                        "arrow.up.right",
                                        "arrow.clockwise",
                                        "info.circle.fill",
                                        "lock.shield.fill",
                                        "gearshape",
                                        "internaldrive",
                                        "chevron.down",
                                        "power",
                                        "stethoscope"};
    // The meeting catalog's group symbols are appended, so a new group's symbol is checked without
    // editing the list above; a symbol named twice is simply checked twice.
    for (const MeetingAppGroup& group : MeetingCatalog::appGroups()) {
        symbols.push_back(group.symbol);
    }
    return symbols;
}

TEST(StatusIconTest, EveryNamedSymbolIsDrawnInTheColourAskedFor) {
    testing::qtTestApplication();
    for (const std::string& symbol : namedSymbols()) {
        SCOPED_TRACE(symbol);
        // ASSERT ends the whole test at the first unknown symbol, since nothing below could be
        // rendered for it; SCOPED_TRACE puts the symbol's name in every failure message.
        ASSERT_TRUE(StatusIcon::has(symbol));
        // A near-black, a near-white and a saturated red, so recolouring is checked at both ends
        // of brightness and for a strong hue.
        for (const QColor color :
             {QColor(0x1c, 0x1c, 0x1e), QColor(0xe8, 0xe8, 0xea), QColor(0xd7, 0x00, 0x15)}) {
            const PaintedPixels pixels = painted(StatusIcon::pixmap(symbol, color, 16));
            // Thresholds are out of the 16 × 16 = 256 pixels: at least 13 must be painted, and at
            // least one must stay transparent.
            EXPECT_GT(pixels.count, 12) << "draws (almost) nothing at 16 px";
            EXPECT_LT(pixels.count, 16 * 16) << "fills the whole square";
            // Not recoloured, or recoloured wrongly (the rounding of premultiplied alpha aside).
            EXPECT_LE(std::abs(pixels.strongest.red() - color.red()) +
                          std::abs(pixels.strongest.green() - color.green()) +
                          std::abs(pixels.strongest.blue() - color.blue()),
                      6)
                << pixels.strongest.name().toStdString();
        }
        // The icon at 32 px must paint more than 40 of its 1024 pixels, so it also draws at sizes
        // other than 16.
        const QIcon icon = StatusIcon::icon(symbol, Qt::black);
        ASSERT_FALSE(icon.isNull());
        EXPECT_GT(painted(icon.pixmap(32, 32)).count, 40);
        // Disabled controls show the symbol dimmed, not missing.
        const PaintedPixels disabled = painted(icon.pixmap(16, 16, QIcon::Disabled));
        EXPECT_GT(disabled.count, 12);
        // The strongest pixel being below full alpha means every painted pixel of the disabled
        // mode is partly transparent.
        EXPECT_LT(disabled.strongest.alpha(), 255);
    }
}

// Renders each tray state at 22 px and classifies the colour of its most opaque pixel by channel
// spread, which is the largest channel minus the smallest. For example, a grey of (128, 128, 128)
// has a spread of 0, and (215, 0, 21) has a spread of 215. A spread above 60 counts as coloured.
// The application icon must paint more than 500 of its 48 × 48 = 2304 pixels.
TEST(StatusIconTest, TheTrayStatesHaveColourDrawingsAndTheApplicationItsIcon) {
    testing::qtTestApplication();
    // Idle is grey on purpose; every other state is in colour.
    const struct {
        const char* symbol;
        bool coloured;
    } kStates[] = {{"record.circle.fill", true},
                   {"video.badge.waveform", true},
                   {"exclamationmark.triangle.fill", true},
                   {"waveform.circle", true},
                   {"waveform.slash", false}};
    for (const auto& state : kStates) {
        SCOPED_TRACE(state.symbol);
        const PaintedPixels pixels = painted(StatusIcon::trayIcon(state.symbol).pixmap(22, 22));
        EXPECT_GT(pixels.count, 40);
        const QColor colour = pixels.strongest;
        const int spread = std::max({colour.red(), colour.green(), colour.blue()}) -
                           std::min({colour.red(), colour.green(), colour.blue()});
        EXPECT_EQ(spread > 60, state.coloured) << colour.name().toStdString();
    }
    EXPECT_GT(painted(StatusIcon::applicationIcon().pixmap(48, 48)).count, 500);
}

TEST(StatusIconTest, UnknownSymbolsHaveNoIcon) {
    testing::qtTestApplication();
    EXPECT_FALSE(StatusIcon::has("no.such.symbol"));
    EXPECT_FALSE(StatusIcon::has(""));
    EXPECT_TRUE(StatusIcon::icon("no.such.symbol").isNull());
    EXPECT_TRUE(StatusIcon::pixmap("no.such.symbol", Qt::black, 16).isNull());
    // mic.fill is one of the named symbols, so has() accepts it, but it is not a tray state:
    // trayIcon is null for any symbol without a tray drawing.
    EXPECT_TRUE(StatusIcon::trayIcon("mic.fill").isNull());
}

}  // namespace
}  // namespace quorel
