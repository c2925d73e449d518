#pragma once

#include <QtCore/QString>

#include <string_view>

namespace quorel {

// `text` (UTF-8) for a Qt control that reads "&" as the mark of its keyboard mnemonic (a button, a
// check box, a menu item, a group box title): every "&" doubled, so the text shows as written
// ("Webex & Chat", not "Webex _Chat") and assigns no shortcut.
QString literalText(std::string_view text);

}  // namespace quorel
