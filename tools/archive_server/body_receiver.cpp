/*
 * Takes a request's body bytes into memory or, for an exchange marked toStore, into a store file,
 * while one shared allowance caps the bytes all in-memory bodies hold together. expect() runs once
 * from the headers and sets the exchange's limit, receive() takes each part, and release() hands
 * the exchange's share back; it is the only place the shared total shrinks. The mutex guards that
 * total alone.
 */
#include "archive_server/body_receiver.h"

#include <algorithm>

#include "archive_server/json_answer.h"
#include "archive_server/storage_error.h"

namespace quorel::archive_server {

BodyReceiver::BodyReceiver(ArchiveStore& store, std::uint64_t memoryLimit,
                           std::shared_ptr<RequestLog> log)
    : store_(store), memoryLimit_(memoryLimit), log_(std::move(log)) {}

bool BodyReceiver::expect(Exchange& exchange, const BodyFraming& framing, std::uint64_t limit,
                          ServerAnswer& res) {
    exchange.limit = limit;
    // Refused from the headers alone, and the connection is closed rather than the body being read
    // through.
    if (framing.kind == BodyFraming::Kind::length && framing.length > limit) {
        jsonError(res, 413, "request body too large");
        res.closeConnection = true;
        return false;
    }
    if (framing.kind == BodyFraming::Kind::length && !exchange.toStore) {
        // A declared length takes its whole share up front, so receive() asks for no more while
        // the body stays within that length.
        if (!hold(exchange, framing.length)) {
            res.setHeader("Retry-After", "5");
            jsonError(res, 503, "too many request bodies being received; try again later");
            res.closeConnection = true;
            return false;
        }
        // Capped at 1 MiB (1u << 20 = 1048576 bytes): a 50 MB declared length reserves only 1 MiB
        // before any byte arrives.
        exchange.request.body.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(framing.length, 1u << 20)));
    }
    return true;
}

BodyReceiver::Part BodyReceiver::receive(Exchange& exchange, std::string_view bytes) {
    // Written as a subtraction because received never passes limit, so limit − received cannot
    // wrap.
    if (bytes.size() > exchange.limit - exchange.received) {
        // Only a chunked body gets here (a declared length is checked first).
        exchange.request.body = std::string();
        exchange.incoming.reset();  // the partial file goes with it
        return Part::tooLarge;
    }
    if (!exchange.toStore) {
        const std::uint64_t more = exchange.request.body.size() + bytes.size();
        // A chunked body takes only its growth: with 1000 bytes held and 500 arriving, hold() asks
        // for 500 more.
        if (more > exchange.memoryHeld && !hold(exchange, more - exchange.memoryHeld)) {
            exchange.request.body = std::string();
            release(exchange);
            return Part::noMemory;
        }
        exchange.request.body.append(bytes);
    } else if (!exchange.storageFailure) {
        try {
            // The store file is opened on the first part that reaches here, so an empty body never
            // creates one.
            if (!exchange.incoming) exchange.incoming = store_.receiveBody();
            exchange.incoming->append(bytes);
        } catch (const StorageError& error) {
            if (log_) log_->note("storage failure: " + std::string(error.what()));
            exchange.storageFailure = error.isFull() ? 507 : 500;
            exchange.incoming.reset();
        }
    }
    // Counted even when dropped after a storage failure, so the limit still holds for the rest of
    // the body.
    exchange.received += bytes.size();
    return Part::taken;
}

bool BodyReceiver::hold(Exchange& exchange, std::uint64_t bytes) {
    const std::lock_guard guard(mutex_);
    // memoryHeld_ never exceeds memoryLimit_, so this cannot wrap; with limit 100 and 90 held, a
    // request for 20 is refused because 20 > 10.
    if (bytes > memoryLimit_ - memoryHeld_) return false;
    memoryHeld_ += bytes;
    exchange.memoryHeld += bytes;
    return true;
}

void BodyReceiver::release(Exchange& exchange) {
    // Read without the lock, as each exchange's own count is used by one thread at a time.
    if (exchange.memoryHeld == 0) return;
    const std::lock_guard guard(mutex_);
    memoryHeld_ -= exchange.memoryHeld;
    exchange.memoryHeld = 0;
}

std::uint64_t BodyReceiver::memoryHeld() const {
    const std::lock_guard guard(mutex_);
    return memoryHeld_;
}

}  // namespace quorel::archive_server
