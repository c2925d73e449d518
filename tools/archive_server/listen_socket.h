#pragma once

#include <string>

namespace quorel::archive_server {

// A listening TCP socket on host:port (port 0: a free one), non-blocking, for the HTTP library to
// accept on. Throws std::runtime_error naming the address and the reason.
int listenOn(const std::string& host, int port);
// The port a socket is bound to; -1 when it can't be read.
int boundPort(int fd);

}  // namespace quorel::archive_server
