#pragma once

#include <string>
#include <string_view>

#include "archive_server/server_answer.h"

namespace quorel::archive_server {

// The web pages' answers. Each page gets a fresh nonce, which its Content-Security-Policy names
// as the only script and style allowed to run.
std::string pageNonce();
// `html` made with `nonce`, with the headers every page carries.
void htmlAnswer(ServerAnswer& res, int status, const std::string& nonce, std::string html);
// A page that says one thing (an error, or where to go next).
void messagePage(ServerAnswer& res, int status, std::string_view heading, std::string_view text);

}  // namespace quorel::archive_server
