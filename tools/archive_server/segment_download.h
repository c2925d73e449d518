#pragma once

#include "archive_server/archive_store.h"
#include "archive_server/request_route.h"
#include "archive_server/server_answer.h"
#include "archive_server/server_request.h"

namespace quorel::archive_server {

// A recording page's audio (/archive/<id>/<kind>/<sequence>.m4a): a stored segment's bytes as
// audio/mp4, or the one range of them a Range header asks for (206, or 416 past the end). The
// answer holds the segment's open file, and only the part sent is read, as it goes out. The
// caller has checked the recording id and the visitor's access.
void answerSegmentAudio(const ArchiveStore& store, const RequestRoute& route,
                        const ServerRequest& req, ServerAnswer& res);

}  // namespace quorel::archive_server
