// The dark appearance's style: the outlines of an unchecked check box, a radio button and a text
// field stand out from the window, where Fusion alone all but hid them.

#include "ui/contrast_style.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <memory>

#include "support/qt_test_application.h"
#include "ui/appearance.h"

namespace quorel::testing {
namespace {

// The largest difference in lightness between the window colour and any pixel of the widget's
// picture: how well its outline reads.
int contrastOnWindow(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    const int window = widget.palette().color(QPalette::Window).lightness();
    int largest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            largest = std::max(largest, std::abs(image.pixelColor(x, y).lightness() - window));
        }
    }
    return largest;
}

TEST(ContrastStyle, OutlinesStandOutOnADarkWindow) {
    qtTestApplication();
    Appearance::apply(true);
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
    };
    // No text: the letters would stand out whatever the outline.
    const Case cases[] = {
        {"check box", [](QWidget* parent) { return new QCheckBox(parent); }},
        {"radio button", [](QWidget* parent) { return new QRadioButton(parent); }},
        {"text field", [](QWidget* parent) { return new QLineEdit(parent); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* control = c.make(&window);
        layout->addWidget(control);
        window.show();
        EXPECT_GE(contrastOnWindow(*control), 40);
        // Fusion itself, for comparison: what the dark appearance showed before.
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        control->setStyle(fusion.get());
        EXPECT_LT(contrastOnWindow(*control), 24);
        control->setStyle(nullptr);
    }
    Appearance::apply(false);
}

}  // namespace
}  // namespace quorel::testing
