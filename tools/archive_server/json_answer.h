#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "archive_server/server_answer.h"

namespace quorel::archive_server {

// The API's answers: a JSON body, and errors as an object with a string "error".
void jsonAnswer(ServerAnswer& res, int status, const nlohmann::json& body);
void jsonError(ServerAnswer& res, int status, const std::string& message);

}  // namespace quorel::archive_server
