#include "ui/literal_text.h"

namespace quorel {

// "A & B" becomes "A && B", which the control displays as "A & B".
QString literalText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).replace('&', "&&");
}

}  // namespace quorel
