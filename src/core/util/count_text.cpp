/*
 * Writes the count, a space and the noun, adding an s for any count but 1, negatives included.
 */
#include "core/util/count_text.h"

namespace quorel {

std::string CountText::of(long long count, std::string_view noun) {
    std::string text = std::to_string(count);
    text += ' ';
    text += noun;
    if (count != 1) text += 's';
    return text;
}

}  // namespace quorel
