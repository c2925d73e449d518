#include "ui/window_fit.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace quorel {

namespace {

void growFrom(QWidget& window, QSize size) {
    window.ensurePolished();
    // The layouts of the widgets that changed wait in posted events; until they ran, the outer
    // layouts answer with the sizes of before.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    size = size.expandedTo(window.sizeHint()).expandedTo(window.minimumSizeHint());
    if (window.hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), window.heightForWidth(size.width())));
    }
    if (size != window.size()) window.resize(size);
}

}  // namespace

void WindowFit::fit(QWidget& window) {
    growFrom(window, QSize(0, 0));
}

void WindowFit::grow(QWidget& window) {
    growFrom(window, window.size());
}

}  // namespace quorel
