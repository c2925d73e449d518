#include "archive_server/json_answer.h"

namespace quorel::archive_server {

void jsonAnswer(ServerAnswer& res, int status, const nlohmann::json& body) {
    res.status = status;
    // A text that echoes the request (a method with a byte that is not UTF-8) gets U+FFFD for
    // that byte rather than an exception.
    res.setContent(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                   "application/json");
}

void jsonError(ServerAnswer& res, int status, const std::string& message) {
    jsonAnswer(res, status, nlohmann::json{{"error", message}});
}

}  // namespace quorel::archive_server
