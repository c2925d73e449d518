#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "archive_server/archive_store.h"
#include "archive_server/body_framing.h"
#include "archive_server/exchange.h"
#include "archive_server/request_log.h"
#include "archive_server/server_answer.h"

namespace quorel::archive_server {

// Request bodies as they arrive: a segment's into a file in the store (IncomingBody), every other
// into memory. Bodies held in memory share one allowance, so that many half-sent bodies can't take
// the server's memory: a declared length is promised in full from the headers, a chunked body as
// it grows. Thread-safe across exchanges; each exchange is used by one thread at a time.
class BodyReceiver {
  public:
    enum class Part {
        taken,     // appended (or, after a storage failure, read and dropped)
        tooLarge,  // past the exchange's limit: the body is dropped
        noMemory,  // the allowance can't take it: the body is dropped and its share given back
    };

    BodyReceiver(ArchiveStore& store, std::uint64_t memoryLimit, std::shared_ptr<RequestLog> log);

    // From the headers, for a body of at most `limit` bytes (`exchange.toStore` set for one that
    // goes to the store). False when the headers decide already: a declared length over the limit
    // (413) or one the allowance can't take (503), answered in `res`.
    bool expect(Exchange& exchange, const BodyFraming& framing, std::uint64_t limit,
                ServerAnswer& res);
    // A part of the body. A storage failure is kept in the exchange (to be answered once the body
    // is complete), and the rest is read and dropped.
    Part receive(Exchange& exchange, std::string_view bytes);
    // Gives the exchange's share of the allowance back.
    void release(Exchange& exchange);

    // Bytes promised to bodies held in memory now.
    std::uint64_t memoryHeld() const;

  private:
    bool hold(Exchange& exchange, std::uint64_t bytes);

    ArchiveStore& store_;
    const std::uint64_t memoryLimit_;
    std::shared_ptr<RequestLog> log_;
    mutable std::mutex mutex_;
    std::uint64_t memoryHeld_ = 0;
};

}  // namespace quorel::archive_server
