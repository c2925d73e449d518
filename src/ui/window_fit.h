#pragma once

class QWidget;

namespace quorel {

// Windows take the size of their content. A window's layout keeps it from shrinking below its
// minimum, but not wrapped texts that grow: a longer message needs more lines at the same
// width, which only the layout's height for that width says.
struct WindowFit {
    // Sizes `window` to its content: its size hint, with the height its content needs at that
    // width (for a window not yet shown, whose size is only Qt's default).
    static void fit(QWidget& window);
    // Grows `window` to its size hint and, at its width, to the height its content needs.
    // Never shrinks it: a size the user chose stays while the content fits.
    static void grow(QWidget& window);
};

}  // namespace quorel
