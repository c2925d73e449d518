/*
 * Audits a laid-out window for visible layout faults and formats them for test messages.
 * auditLayout makes a one-shot Auditor, whose run first flushes pending layout requests, then
 * checks the window's own size, then walks the widget tree depth-first. For every visible
 * non-window descendant, visit runs the type-specific text and icon checks and a containment
 * check. Each widget's set of visible children is checked for overlaps before the walk recurses
 * into them. All findings go through add into the faults_ vector, which run moves out; kindName,
 * operator<< and describe turn them into one line per fault.
 */
#include "layout_audit.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include <sstream>

namespace quorel::testing {
namespace {

using Kind = LayoutFault::Kind;

// Holds only a reference to the window, which must outlive it, and the faults found so far.
class Auditor {
  public:
    explicit Auditor(QWidget& window) : window_(window) {}

    // The order matters: layouts are flushed before any geometry is read, and the window is judged
    // on its own before its descendants.
    std::vector<LayoutFault> run() {
        // Layouts settle in posted events; a geometry not yet applied would be judged.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        checkWindow();
        visit(window_);
        // The faults are moved out, so each Auditor is meant for one run.
        return std::move(faults_);
    }

  private:
    // The window itself gets no widget checks, only checkWindow. Children that are separate
    // windows, or hidden relative to the window, are dropped together with their whole subtree.
    // All children are collected before recursing so that they can be compared with each other as
    // siblings.
    void visit(QWidget& widget) {
        if (&widget != &window_) checkWidget(widget);
        std::vector<QWidget*> children;
        for (QObject* object : widget.children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && child->isVisibleTo(&window_)) {
                children.push_back(child);
            }
        }
        checkSiblings(widget, children);
        for (QWidget* child : children) visit(*child);
    }

    // The size hint is tried first, then the minimum size hint. A window of 300×200 with a hint of
    // 320×180 is reported as "300×200 < size hint 320×180". An invalid hint, such as an unset one,
    // is skipped.
    void checkWindow() {
        const QSize size = window_.size();
        for (const auto& [hint, name] :
             {std::pair{window_.sizeHint(), "size hint"},
              std::pair{window_.minimumSizeHint(), "minimum size hint"}}) {
            if (hint.isValid() && (size.width() < hint.width() || size.height() < hint.height())) {
                add(Kind::windowTooSmall, window_, {},
                    sizeText(size) + " < " + name + " " + sizeText(hint));
                // One size fault is enough: the second hint and the height-for-width test are not
                // tried after it.
                return;
            }
        }
        if (window_.hasHeightForWidth()) {
            const int needed = window_.heightForWidth(size.width());
            if (needed > size.height()) {
                add(Kind::windowTooSmall, window_, {},
                    "needs " + std::to_string(needed) + " px of height at its width " +
                        std::to_string(size.width()) + ", has " + std::to_string(size.height()));
            }
        }
    }

    // The casts are independent, so a widget gets every check whose type it has. Every widget also
    // gets the containment check.
    void checkWidget(QWidget& widget) {
        if (auto* label = qobject_cast<QLabel*>(&widget)) checkLabel(*label);
        if (auto* button = qobject_cast<QAbstractButton*>(&widget)) checkButton(*button);
        if (auto* combo = qobject_cast<QComboBox*>(&widget)) checkCombo(*combo);
        if (auto* edit = qobject_cast<QLineEdit*>(&widget)) checkPlaceholder(*edit);
        if (auto* tabs = qobject_cast<QTabBar*>(&widget)) checkTabs(*tabs);
        if (auto* box = qobject_cast<QGroupBox*>(&widget)) checkGroupTitle(*box);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(&widget)) checkScrolling(*area);
        // Icons of actions attached to the widget are judged at 16×16.
        for (QAction* action : widget.actions()) {
            if (action->isVisible() && !action->icon().isNull() &&
                !showsSomething(action->icon().pixmap(16, 16))) {
                add(Kind::emptyIcon, widget, action->text(), "action's icon renders nothing");
            }
        }
        checkInsideParent(widget);
    }

    // --- text ---

    void checkLabel(QLabel& label) {
        const QString text = label.text();
        const QPixmap pixmap = label.pixmap();
        // With a pixmap set, only its transparency is judged, and the text is not measured.
        if (!pixmap.isNull()) {
            if (!showsSomething(pixmap)) add(Kind::emptyIcon, label, {}, "pixmap is transparent");
            return;
        }
        if (text.isEmpty()) {
            // A label of fixed size is a slot for a picture; empty, it is a hole in the window.
            const bool fixed = label.minimumWidth() == label.maximumWidth() ||
                               label.minimumHeight() == label.maximumHeight();
            // A fixed width or a fixed height is enough to count as a picture slot. A zero-sized
            // label is not reported.
            if (fixed && label.width() > 0 && label.height() > 0 && !label.movie() &&
                label.picture().isNull()) {
                add(Kind::emptyIcon, label, {}, "fixed-size label shows nothing");
            }
            return;
        }
        // Mirrors QLabel's own choice: AutoText counts as rich when Qt::mightBeRichText says so.
        const bool rich = label.textFormat() == Qt::RichText ||
                          (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        // Runs for both rich and plain wrapped text, and compares the height the label needs at
        // its current width with the height it has.
        if (label.wordWrap()) {
            const int needed = label.heightForWidth(label.width());
            if (needed > label.height()) {
                add(Kind::textDoesNotFit, label, text,
                    "wrapped text needs " + std::to_string(needed) + " px of height, has " +
                        std::to_string(label.height()));
            }
        }
        // Rich text is judged only by its size hint and skips the plain measurement below.
        if (rich) {
            if (!label.wordWrap() && label.sizeHint().width() > label.width()) {
                add(Kind::textDoesNotFit, label, text,
                    "needs " + std::to_string(label.sizeHint().width()) + " px, has " +
                        std::to_string(label.width()));
            }
            return;
        }
        // As QLabel measures plain text itself: the label's flags, in its room less margins
        // and indent.
        QRect room = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                                   -label.margin());
        int indent = label.indent();
        // A negative indent on a framed label becomes the width of an 'x' less both margins: an
        // 'x' of 7 px with margin 1 gives 5.
        if (indent < 0 && label.frameWidth() > 0) {
            indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) - label.margin() * 2;
        }
        // The indent is taken only from the aligned sides: from the width for left or right
        // alignment, and from the height for top or bottom.
        if (indent > 0) {
            if (label.alignment() & (Qt::AlignLeft | Qt::AlignRight))
                room.setWidth(room.width() - indent);
            if (label.alignment() & (Qt::AlignTop | Qt::AlignBottom))
                room.setHeight(room.height() - indent);
        }
        int flags = Qt::TextExpandTabs;
        // Only with a buddy is '&' a mnemonic that takes no width.
        if (label.buddy()) flags |= Qt::TextShowMnemonic;
        if (label.wordWrap()) flags |= Qt::TextWordWrap;
        // Unwrapped text gets a width of 100000 so that it stays on its natural lines. Wrapped
        // text is measured in the real room.
        const int width = label.wordWrap() ? room.width() : 100000;
        const QRect needed = label.fontMetrics().boundingRect(0, 0, width, 100000, flags, text);
        // Wrapped text can still be too wide when one word is longer than the room.
        if (needed.width() > room.width()) {
            add(Kind::textDoesNotFit, label, text,
                (label.wordWrap() ? "a word needs " : "needs ") + std::to_string(needed.width()) +
                    " px, has " + std::to_string(room.width()));
        } else if (!label.wordWrap() && needed.height() > room.height()) {
            // Height is checked here only for unwrapped text, because the wrapped case was judged
            // above.
            add(Kind::textDoesNotFit, label, text,
                "needs " + std::to_string(needed.height()) + " px of height, has " +
                    std::to_string(room.height()));
        }
    }

    void checkButton(QAbstractButton& button) {
        const QIcon icon = button.icon();
        // Tool buttons are left out. For the other three types, any icon size other than the
        // style's default counts as deliberately set.
        const bool iconSizeSet =
            (qobject_cast<QPushButton*>(&button) || qobject_cast<QCheckBox*>(&button) ||
             qobject_cast<QRadioButton*>(&button)) &&
            button.iconSize() !=
                QSize(button.style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, &button),
                      button.style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, &button));
        if (icon.isNull() && iconSizeSet) {
            add(Kind::emptyIcon, button, button.text(), "icon size set, but no icon");
        } else if (!icon.isNull() && !showsSomething(icon.pixmap(button.iconSize()))) {
            add(Kind::emptyIcon, button, button.text(), "icon renders nothing");
        }
        const QString text = button.text();
        // A button without text has nothing to measure.
        if (text.isEmpty()) return;
        const QSize textSize = button.fontMetrics().size(Qt::TextShowMnemonic, text);
        QSize needed = textSize;
        // The icon and a 4 px gap come before the text: text of 60 px with a 16 px icon needs 80.
        if (!icon.isNull()) needed.rwidth() += button.iconSize().width() + 4;
        QRect room;
        // The room is the whole button, and the needed size becomes the hint, while the height
        // test below still uses the text alone.
        if (qobject_cast<QToolButton*>(&button)) {
            // A tool button's text and icon are arranged by its style; its hint is their size.
            room = QRect(QPoint(), button.size());
            needed = button.sizeHint();
        } else {
            // The option mirrors the button so that the style returns its real contents rect. The
            // flat, default and menu features change that rect.
            QStyleOptionButton option;
            option.initFrom(&button);
            option.text = text;
            option.icon = icon;
            option.iconSize = button.iconSize();
            // Any other QAbstractButton subclass is measured as a push button.
            QStyle::SubElement element = QStyle::SE_PushButtonContents;
            if (qobject_cast<QCheckBox*>(&button)) element = QStyle::SE_CheckBoxContents;
            if (qobject_cast<QRadioButton*>(&button)) element = QStyle::SE_RadioButtonContents;
            if (auto* push = qobject_cast<QPushButton*>(&button)) {
                if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
                if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
                if (push->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
                if (push->menu()) option.features |= QStyleOptionButton::HasMenu;
            }
            room = button.style()->subElementRect(element, &option, &button);
        }
        if (needed.width() > room.width() || textSize.height() > room.height()) {
            add(Kind::textDoesNotFit, button, text,
                "needs " + sizeText(needed) + ", has " + sizeText(room.size()));
        }
    }

    void checkCombo(QComboBox& combo) {
        QStyleOptionComboBox option;
        option.initFrom(&combo);
        option.editable = combo.isEditable();
        option.frame = combo.hasFrame();
        option.iconSize = combo.iconSize();
        option.subControls = QStyle::SC_All;
        option.currentText = combo.currentText();
        // The style's edit field is the part beside the arrow, where the text is drawn.
        const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, &combo);
        // Each entry, not only the current one: any of them may be chosen. The label is drawn
        // one pixel in from both ends of the field, after the icon and a gap of 4.
        for (int i = 0; i < combo.count(); ++i) {
            const QString text = combo.itemText(i);
            // Text of 90 px with a 16 px icon needs 90+2+16+4 = 112, which fails in a 110 px
            // field. Each failing item gives its own fault.
            int needed = combo.fontMetrics().horizontalAdvance(text) + 2;
            if (!combo.itemIcon(i).isNull()) needed += combo.iconSize().width() + 4;
            if (needed > field.width()) {
                add(Kind::comboTextDoesNotFit, combo, text,
                    "needs " + std::to_string(needed) + " px, the field beside the arrow has " +
                        std::to_string(field.width()));
            }
        }
    }

    void checkPlaceholder(QLineEdit& edit) {
        const QString placeholder = edit.placeholderText();
        // A placeholder is only shown while the field is empty.
        if (!edit.text().isEmpty() || placeholder.isEmpty()) return;
        QStyleOptionFrame option;
        option.initFrom(&edit);
        option.rect = edit.contentsRect();
        // Matches the frame state the line edit draws with, since the style's contents rect
        // depends on it.
        option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                       &option, &edit)
                                           : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        QRect room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
        // Margins the code sets on the edit narrow the text's room further.
        room = room.marginsRemoved(edit.textMargins());
        // The line edit keeps 2 pixels free at both ends of the text.
        room.adjust(2, 0, -2, 0);
        // Buttons inside the field (clear, actions) take their room from the text's.
        for (QObject* object : edit.children()) {
            auto* inner = qobject_cast<QWidget*>(object);
            if (!inner || !inner->isVisibleTo(&edit)) continue;
            const QRect taken = inner->geometry();
            // A child right of the room's centre cuts from the right: room 4..195 with a clear
            // button at 170..190 ends at 169.
            if (taken.center().x() > room.center().x()) {
                room.setRight(std::min(room.right(), taken.left() - 1));
            } else {
                room.setLeft(std::max(room.left(), taken.right() + 1));
            }
        }
        // Only the width is judged; a placeholder is a single line.
        const int needed = edit.fontMetrics().horizontalAdvance(placeholder);
        if (needed > room.width()) {
            add(Kind::textDoesNotFit, edit, placeholder,
                "placeholder needs " + std::to_string(needed) + " px, has " +
                    std::to_string(room.width()));
        }
    }

    void checkTabs(QTabBar& tabs) {
        // Tabs that do not fit are scrolled with arrow buttons (or elided, as the style says).
        for (QObject* object : tabs.children()) {
            // A visible tool button child is taken as a scroll arrow. One fault is enough for the
            // bar, hence the break.
            auto* arrow = qobject_cast<QToolButton*>(object);
            if (arrow && arrow->isVisibleTo(&tabs)) {
                add(Kind::textDoesNotFit, tabs, {}, "tabs do not fit: the bar scrolls");
                break;
            }
        }
        for (int i = 0; i < tabs.count(); ++i) {
            const QIcon icon = tabs.tabIcon(i);
            // Each tab's icon is rendered at the bar's icon size.
            if (!icon.isNull() && !showsSomething(icon.pixmap(tabs.iconSize()))) {
                add(Kind::emptyIcon, tabs, tabs.tabText(i), "tab icon renders nothing");
            }
        }
    }

    void checkGroupTitle(QGroupBox& box) {
        if (box.title().isEmpty()) return;
        QStyleOptionGroupBox option;
        option.initFrom(&box);
        option.text = box.title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        // A checkable box also reserves its check box, which moves the label.
        if (box.isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
        const QRect label = box.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                        QStyle::SC_GroupBoxLabel, &box);
        // The label's rect must lie wholly inside the box.
        if (!box.rect().contains(label)) {
            add(Kind::textDoesNotFit, box, box.title(),
                "title needs " + sizeText(label.size()) + ", the box is " + sizeText(box.size()));
        }
    }

    // --- geometry ---

    void checkScrolling(QAbstractScrollArea& area) {
        for (const auto& [bar, direction] : {std::pair{area.verticalScrollBar(), "down"},
                                             std::pair{area.horizontalScrollBar(), "across"}}) {
            // A null bar is skipped, and a bar with no range means all the content is in view.
            if (bar && bar->maximum() > bar->minimum()) {
                add(Kind::scrolls, area, {},
                    std::to_string(bar->maximum() - bar->minimum()) + " px out of sight " +
                        direction);
            }
        }
    }

    void checkSiblings(QWidget& parent, const std::vector<QWidget*>& children) {
        std::vector<QWidget*> controls;
        for (QWidget* child : children) {
            // Qt's own parts of a composite widget ("qt_scrollarea_viewport", …) are laid out
            // by it and may share room by design.
            if (child->objectName().startsWith(QLatin1String("qt_"))) continue;
            // Zero-sized widgets cover nothing.
            if (child->width() <= 0 || child->height() <= 0) continue;
            controls.push_back(child);
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                // Siblings share their parent's coordinates, so their geometries intersect
                // directly. Each pair is tested once, and the fault is filed under the first
                // widget of the pair.
                const QRect shared = controls[i]->geometry() & controls[j]->geometry();
                if (shared.isEmpty()) continue;
                add(Kind::overlap, *controls[i], textOf(*controls[i]),
                    "overlaps " + nameOf(*controls[j]) + " by " + sizeText(shared.size()) + " in " +
                        nameOf(parent));
            }
        }
    }

    void checkInsideParent(QWidget& widget) {
        QWidget* parent = widget.parentWidget();
        if (!parent || widget.width() <= 0 || widget.height() <= 0) return;
        // A scroll area's content is larger than its viewport on purpose.
        if (parent->objectName() == QLatin1String("qt_scrollarea_viewport")) return;
        if (widget.objectName().startsWith(QLatin1String("qt_"))) return;
        // Both rects are in the parent's coordinates, so a widget at 10,10 of size 100×20 fails in
        // a parent 105 wide.
        if (!parent->rect().contains(widget.geometry())) {
            add(Kind::clipped, widget, textOf(widget),
                "at " + rectText(widget.geometry()) + " in " + nameOf(*parent) + " of " +
                    sizeText(parent->size()));
        }
    }

    // --- helpers ---

    static bool showsSomething(const QPixmap& pixmap) {
        // No pixmap counts as nothing shown. Converting to ARGB32 lets each scan line be read as
        // QRgb, and a single pixel with non-zero alpha is enough.
        if (pixmap.isNull()) return false;
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) > 0) return true;
            }
        }
        return false;
    }

    // The first matching type decides, in the same order as the checks.
    static QString textOf(QWidget& widget) {
        if (auto* label = qobject_cast<QLabel*>(&widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(&widget)) return button->text();
        if (auto* combo = qobject_cast<QComboBox*>(&widget)) return combo->currentText();
        if (auto* box = qobject_cast<QGroupBox*>(&widget)) return box->title();
        return {};
    }

    static std::string nameOf(const QWidget& widget) {
        const std::string type = widget.metaObject()->className();
        if (!widget.objectName().isEmpty()) {
            return widget.objectName().toStdString() + " (" + type + ")";
        }
        // An unnamed widget is found by its nearest named ancestor.
        for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
            // Qt's own names such as "qt_scrollarea_viewport" are passed over for a name the code
            // gave.
            if (!up->objectName().isEmpty() && !up->objectName().startsWith(QLatin1String("qt_"))) {
                return type + " in " + up->objectName().toStdString();
            }
        }
        // With no named ancestor, only the class name is left.
        return type;
    }

    static std::string sizeText(const QSize& size) {
        return std::to_string(size.width()) + "×" + std::to_string(size.height());
    }

    static std::string rectText(const QRect& rect) {
        return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
               sizeText(rect.size());
    }

    void add(Kind kind, const QWidget& widget, const QString& text, std::string detail) {
        // The name and text are taken now as strings, so faults hold no pointers into the widget
        // tree.
        faults_.push_back({kind, nameOf(widget), text.toStdString(), std::move(detail)});
    }

    QWidget& window_;
    std::vector<LayoutFault> faults_;
};

}  // namespace

std::vector<LayoutFault> auditLayout(QWidget& window) {
    return Auditor(window).run();
}

const char* kindName(LayoutFault::Kind kind) {
    switch (kind) {
        case Kind::textDoesNotFit:
            return "text does not fit";
        case Kind::comboTextDoesNotFit:
            return "combo text does not fit";
        case Kind::emptyIcon:
            return "empty icon";
        case Kind::overlap:
            return "overlap";
        case Kind::clipped:
            return "clipped";
        case Kind::windowTooSmall:
            return "window too small";
        case Kind::scrolls:
            return "scrolls";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

// Gives for example: text does not fit: ok (QPushButton) "OK": needs 80×16, has 70×20. The quoted
// text is left out when it is empty.
std::ostream& operator<<(std::ostream& out, const LayoutFault& fault) {
    out << kindName(fault.kind) << ": " << fault.widget;
    if (!fault.text.empty()) out << " \"" << fault.text << "\"";
    return out << ": " << fault.detail;
}

std::string describe(const std::vector<LayoutFault>& faults) {
    std::ostringstream out;
    // One fault per line, indented two spaces; an empty list gives an empty string.
    for (const LayoutFault& fault : faults) out << "  " << fault << '\n';
    return out.str();
}

}  // namespace quorel::testing
