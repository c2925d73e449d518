#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive_server/incoming_body.h"
#include "archive_server/server_request.h"

namespace quorel::archive_server {

// The request being received or answered on one connection: one per connection, started afresh
// by each request on it (nextRequest()).
struct Exchange {
    // The connection's: kept from one request to the next.
    std::string address;     // the client's, numeric
    bool overLimit = false;  // past the limit of connections from its address: answered 429

    ServerRequest request;
    bool started = false;    // the headers have been looked at
    bool answering = false;  // counted in AnswerCount until the library is done with it
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    // A segment's body goes to a file in the store as it arrives rather than into memory.
    bool toStore = false;
    bool keyless = false;          // a body anyone may send: under the body deadline
    std::uint64_t memoryHeld = 0;  // this body's share of the memory allowance (BodyReceiver)
    std::unique_ptr<IncomingBody> incoming;
    int storageFailure = 0;  // 500 or 507 once writing the incoming body failed
    bool plainHead = false;  // the head arrived in the plain form (see PlainHead)
    bool delayed = false;    // an injected slow answer has been waited for

    // Forgets the last request but for the connection's facts, for a new one at `target`. The
    // caller has ended the last one's count and memory first.
    void nextRequest(std::string target) {
        Exchange next;
        next.address = std::move(address);
        next.overLimit = overLimit;
        *this = std::move(next);
        request.target = std::move(target);
    }
};

}  // namespace quorel::archive_server
