#pragma once

#include <QtWidgets/QWidget>

#include <ostream>
#include <string>
#include <vector>

namespace quorel::testing {

// What a layout audit found wrong with one widget of a window.
struct LayoutFault {
    enum class Kind {
        // A label's, button's, tab's or group's text, or a line edit's placeholder, is cut off:
        // wider than its room, or wrapped onto more lines than its height shows.
        textDoesNotFit,
        // A combo box's text (any of its items) runs into the arrow.
        comboTextDoesNotFit,
        // An icon slot shows nothing: a fixed-size label without text or picture, a pixmap or
        // icon that renders no visible pixel, or a button given an icon size but no icon.
        emptyIcon,
        // Two visible sibling controls cover each other.
        overlap,
        // A control reaches beyond its parent (other than a scroll area's content).
        clipped,
        // The window is smaller than its size hint or than its height for its width.
        windowTooSmall,
        // A scroll area's content is larger than its viewport: part of it is out of sight
        // until scrolled to.
        scrolls,
    };
    Kind kind;
    // "objectName (Class)"; for an unnamed widget "Class in ancestorName", the nearest ancestor
    // with a name.
    std::string widget;
    // The text concerned, if any.
    std::string text;
    // The sizes that disagree.
    std::string detail;
};

// Walks the visible descendants of `window` (shown, or at least laid out) and reports every
// fault it sees, in the order of the widget tree.
std::vector<LayoutFault> auditLayout(QWidget& window);

const char* kindName(LayoutFault::Kind kind);
// One fault a line, for a test's failure message.
std::string describe(const std::vector<LayoutFault>& faults);
std::ostream& operator<<(std::ostream& out, const LayoutFault& fault);

}  // namespace quorel::testing
