#pragma once

namespace quorel {

// The colours the interface gives text, symbols and bars: the window's text colour, the quieter
// secondary one, and the four that carry meaning (red: recording, a failure or removal; orange:
// a warning; green: ready or done; blue: at work). Each has a light and a dark shade.
enum class Tint { normal, secondary, red, orange, green, blue };

}  // namespace quorel
