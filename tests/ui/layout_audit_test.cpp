// The layout audit on small windows made to show one fault each, and on a well laid-out one that
// it must pass: what it flags in the real windows is only worth as much as this.

#include "layout_audit.h"

#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <memory>
#include <set>

#include "support/qt_test_application.h"

namespace quorel::testing {
namespace {

using Kind = LayoutFault::Kind;

const QString kLong = QStringLiteral("Add an API key above to connect and upload recordings.");

QPixmap dot(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setBrush(Qt::red);
    painter.drawEllipse(pixmap.rect().adjusted(1, 1, -1, -1));
    return pixmap;
}

QPixmap transparent(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

template <class Widget, class... Args>
Widget* add(QWidget& window, const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., &window);
    widget->setObjectName(QString::fromLatin1(name));
    if (window.layout()) window.layout()->addWidget(widget);
    return widget;
}

// A window with a column of controls, at its size hint unless the case changes that.
std::unique_ptr<QWidget> column() {
    auto window = std::make_unique<QWidget>();
    new QVBoxLayout(window.get());
    return window;
}

struct Case {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    // What must be flagged, as kind and widget.
    std::set<std::pair<Kind, std::string>> expected;
};

TEST(LayoutAudit, FlagsEachFaultOfTheFixturesAndNothingElse) {
    qtTestApplication();
    const Case cases[] = {
        {"well laid out",
         [] {
             auto window = column();
             add<QLabel>(*window, "title", QStringLiteral("Connection"));
             add<QLabel>(*window, "wrapped", kLong + " " + kLong)->setWordWrap(true);
             add<QPushButton>(*window, "withIcon", QIcon(dot(16)), QStringLiteral("Save & Test"));
             auto* combo = add<QComboBox>(*window, "combo");
             combo->addItems({QStringLiteral("Auto-record & stop"), QStringLiteral("Off")});
             add<QLineEdit>(*window, "field")->setPlaceholderText(QStringLiteral("qrl_…"));
             add<QLabel>(*window, "icon")->setPixmap(dot(16));
             add<QRadioButton>(*window, "choice", QStringLiteral("Ask before recording"));
             add<QGroupBox>(*window, "group", QStringLiteral("Startup & Presence"));
             return window;
         },
         {}},
        {"label narrower than its text",
         [] {
             auto window = column();
             add<QLabel>(*window, "narrow", kLong)->setFixedWidth(80);
             return window;
         },
         {{Kind::textDoesNotFit, "narrow (QLabel)"}}},
        {"wrapped label shorter than its lines",
         [] {
             auto window = column();
             auto* label = add<QLabel>(*window, "squeezed", kLong);
             label->setWordWrap(true);
             label->setFixedSize(120, label->fontMetrics().height());
             return window;
         },
         {{Kind::textDoesNotFit, "squeezed (QLabel)"}}},
        {"buttons narrower than their text",
         [] {
             auto window = column();
             add<QPushButton>(*window, "push", QStringLiteral("Run Setup & Health Check…"))
                 ->setFixedWidth(60);
             add<QRadioButton>(*window, "radio", kLong)->setFixedWidth(90);
             return window;
         },
         {{Kind::textDoesNotFit, "push (QPushButton)"},
          {Kind::textDoesNotFit, "radio (QRadioButton)"}}},
        {"combo text under the arrow",
         [] {
             auto window = column();
             auto* combo = add<QComboBox>(*window, "combo");
             combo->addItems({QStringLiteral("Off"), QStringLiteral("Auto-record & stop")});
             combo->setFixedWidth(combo->sizeHint().width() - 24);
             return window;
         },
         {{Kind::comboTextDoesNotFit, "combo (QComboBox)"}}},
        {"placeholder cut off",
         [] {
             auto window = column();
             add<QLineEdit>(*window, "field")->setPlaceholderText(kLong);
             return window;
         },
         {{Kind::textDoesNotFit, "field (QLineEdit)"}}},
        {"empty icon slots",
         [] {
             auto window = column();
             add<QLabel>(*window, "nullPixmap")->setFixedSize(38, 38);
             add<QLabel>(*window, "clearPixmap")->setPixmap(transparent(16));
             add<QPushButton>(*window, "noIcon", QStringLiteral("Connect"))->setIconSize({14, 14});
             add<QPushButton>(*window, "blankIcon", QIcon(transparent(16)), QStringLiteral("Go"));
             return window;
         },
         {{Kind::emptyIcon, "nullPixmap (QLabel)"},
          {Kind::emptyIcon, "clearPixmap (QLabel)"},
          {Kind::emptyIcon, "noIcon (QPushButton)"},
          {Kind::emptyIcon, "blankIcon (QPushButton)"}}},
        {"overlapping siblings",
         [] {
             auto window = std::make_unique<QWidget>();
             window->setFixedSize(200, 80);
             add<QPushButton>(*window, "first", QStringLiteral("A"))->setGeometry(10, 10, 80, 30);
             add<QPushButton>(*window, "second", QStringLiteral("B"))->setGeometry(60, 20, 80, 30);
             return window;
         },
         {{Kind::overlap, "first (QPushButton)"}}},
        {"child reaching out of its parent",
         [] {
             auto window = std::make_unique<QWidget>();
             window->setFixedSize(200, 80);
             add<QPushButton>(*window, "outside", QStringLiteral("C"))
                 ->setGeometry(150, 10, 80, 30);
             return window;
         },
         {{Kind::clipped, "outside (QPushButton)"}}},
        {"scroll area with more than it shows",
         [] {
             auto window = column();
             auto* area = add<QScrollArea>(*window, "area");
             auto* content = new QLabel(kLong + "\n" + kLong + "\n" + kLong);
             area->setWidget(content);
             area->setFixedSize(120, 40);
             return window;
         },
         {{Kind::scrolls, "area (QScrollArea)"}}},
        {"window below its size hint",
         [] {
             // The line edit can shrink, so nothing else suffers.
             auto window = column();
             add<QLineEdit>(*window, "field");
             window->setFixedSize(window->minimumSizeHint().width(), window->sizeHint().height());
             return window;
         },
         {{Kind::windowTooSmall, "QWidget"}}},
        {"unnamed widget, named by its ancestor",
         [] {
             auto window = column();
             auto* holder = add<QWidget>(*window, "holder");
             auto* inner = new QVBoxLayout(holder);
             auto* label = new QLabel(holder);
             label->setFixedSize(16, 16);
             inner->addWidget(label);
             return window;
         },
         {{Kind::emptyIcon, "QLabel in holder"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = c.make();
        window->show();
        const auto faults = auditLayout(*window);
        std::set<std::pair<Kind, std::string>> found;
        for (const LayoutFault& fault : faults) found.emplace(fault.kind, fault.widget);
        EXPECT_EQ(found, c.expected) << describe(faults);
        // Each fault names what it is about.
        for (const LayoutFault& fault : faults) EXPECT_FALSE(fault.detail.empty()) << fault;
    }
}

}  // namespace
}  // namespace quorel::testing
