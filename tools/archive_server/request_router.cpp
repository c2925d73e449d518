/*
 * Decides each request's course from its headers, then finishes it once its body is in. admit()
 * runs its checks in a fixed order: the form of the header lines, the per-address connection
 * limit, body framing, then the key guard. It then sends web targets to the page routes and the
 * rest to the API routes, and asks for a body only for the key form's POST and for PUT. complete()
 * builds the answer once the body has arrived or a put-off request is back, and serve() turns the
 * API's outcome into a Step.
 */
#include "archive_server/request_router.h"

#include "archive_server/archive_store.h"
#include "archive_server/body_framing.h"
#include "archive_server/html_answer.h"
#include "archive_server/json_answer.h"
#include "archive_server/request_route.h"

namespace quorel::archive_server {
namespace {

// The key form's body holds one field ("key=") with a key of at most 4096 characters, each
// percent-encoded in at most three.
constexpr std::uint64_t pageFormLimit = 4 + 3 * 4096;

}  // namespace

RequestRouter::RequestRouter(Parts parts, std::uint64_t maxBodyBytes,
                             std::shared_ptr<RequestLog> log)
    : parts_(parts), maxBodyBytes_(maxBodyBytes), log_(std::move(log)) {}

RequestRouter::Step RequestRouter::admit(bool pagesOnly, Exchange& exchange, ServerAnswer& res) {
    const ServerRequest& req = exchange.request;
    // Checked first, so no other header is looked at before the head is known to be well formed;
    // the connection is closed after the 400.
    if (!exchange.plainHead) {
        jsonError(res, 400,
                  "each header line must be \"Name: value\" with one space after the colon, "
                  "on one line ended by CR LF");
        res.closeConnection = true;
        return Step::answer;
    }
    // An address over its connection limit gets 429 with no line in the request log; a note is
    // written only when worthNoting allows it for that address.
    if (exchange.overLimit) {
        res.setHeader("Retry-After", "10");
        jsonError(res, 429, "too many connections from this address; try again later");
        res.closeConnection = true;
        res.logged = false;
        if (log_ && parts_.addressConnections.worthNoting(req.remoteAddress))
            log_->note("too many connections from " + req.remoteAddress + ": answered 429");
        return Step::answer;
    }
    // Framing is judged before the route, so a request whose body can't be framed is refused, with
    // the connection closed, before any route or key check.
    const BodyFraming framing = BodyFraming::of(req.headers);
    if (!framing.usable()) {
        jsonError(res, 400, framing.problem);
        res.closeConnection = true;
        return Step::answer;
    }
    const RequestRoute route = RequestRoute::parse(req.target);
    // The key guard runs for web and API targets alike; when it refuses, its answer is already in
    // `res`.
    if (parts_.keys.shutOut(req, res)) return Step::answer;
    if (route.web) {
        // Only a POST to a recording's page with a well-formed id takes a body without a key; it
        // is marked keyless and capped at pageFormLimit, 4 + 3 × 4096 = 12292 bytes.
        if (req.method == "POST" && route.endpoint == RequestRoute::Endpoint::page &&
            route.recordingId && ArchiveStore::isValidRecordingId(*route.recordingId)) {
            exchange.keyless = true;
            // A body anyone may send is taken only with a Content-Length: chunk lines are read
            // leniently by the HTTP library (a bare LF ends one), and a proxy in front might read
            // them otherwise.
            if (framing.kind == BodyFraming::Kind::chunked) {
                messagePage(res, 411, "Length required",
                            "The form must be sent with a Content-Length.");
                res.closeConnection = true;
                return Step::answer;
            }
            return parts_.bodies.expect(exchange, framing, pageFormLimit, res) ? Step::readBody
                                                                               : Step::answer;
        }
        // Every other web target is answered from its headers alone.
        parts_.answers.begin(exchange.answering);
        parts_.pages.answer(route, req, res);
        return Step::answer;
    }
    // The web-only listener answers nothing but web targets.
    if (pagesOnly) {
        messagePage(res, 404, "Not found", "There is no page at this address.");
        return Step::answer;
    }
    // admitted() may refuse from the headers alone, filling `res`.
    if (!parts_.api.admitted(route, req, res)) return Step::answer;
    // Every PUT reads a body of up to maxBodyBytes_, and only a segment's body is marked for
    // storing; when expect() refuses, its answer is in `res`.
    if (req.method == "PUT") {
        exchange.toStore = route.endpoint == RequestRoute::Endpoint::segment;
        return parts_.bodies.expect(exchange, framing, maxBodyBytes_, res) ? Step::readBody
                                                                           : Step::answer;
    }
    parts_.answers.begin(exchange.answering);
    return serve(route, exchange, res);
}

// Called after the body is in, or again when a put-off request is back; the route is parsed again
// from the target because admit() keeps none.
RequestRouter::Step RequestRouter::complete(Exchange& exchange, ServerAnswer& res) {
    parts_.answers.begin(exchange.answering);
    const RequestRoute route = RequestRoute::parse(exchange.request.target);
    if (route.web) {
        parts_.pages.answer(route, exchange.request, res);
    } else if (exchange.storageFailure) {
        jsonError(res, exchange.storageFailure,
                  exchange.storageFailure == 507 ? "storage full" : "storage failure");
    } else {
        const Step step = serve(route, exchange, res);
        // For drop or later the received body is kept, so a request that is put off can be served
        // again from it.
        if (step != Step::answer) return step;
    }
    // The received body is let go once the answer is decided.
    exchange.incoming.reset();
    return Step::answer;
}

RequestRouter::Step RequestRouter::serve(const RequestRoute& route, Exchange& exchange,
                                         ServerAnswer& res) {
    switch (
        parts_.api.serve(route, exchange.request, exchange.incoming.get(), exchange.delayed, res)) {
        case ApiRoutes::Outcome::answered:
            return Step::answer;
        case ApiRoutes::Outcome::drop:
            return Step::drop;
        case ApiRoutes::Outcome::later:
            return Step::later;
    }
    // Reached only for a value outside the enum's three cases.
    return Step::answer;
}

}  // namespace quorel::archive_server
