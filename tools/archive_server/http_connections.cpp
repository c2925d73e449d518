#include "archive_server/http_connections.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_server/injected_fault.h"
#include "archive_server/json_answer.h"
#include "archive_server/plain_head.h"

namespace quorel::archive_server {
namespace {

std::string numericHost(const sockaddr* address) {
    if (!address) return {};
    const socklen_t length =
        address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST];
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
    static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
        name ? name : "", value ? value : "");
    return MHD_YES;
}

}  // namespace

HttpConnections::HttpConnections(Parts parts, std::shared_ptr<RequestLog> log)
    : parts_(parts), log_(std::move(log)) {}

void HttpConnections::resume(void* connection) {
    MHD_resume_connection(static_cast<MHD_Connection*>(connection));
}

void HttpConnections::onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                   MHD_ConnectionNotificationCode code) {
    HttpConnections& self = *static_cast<Listening*>(cls)->connections;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* exchange = new Exchange;
        *socketContext = exchange;
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        self.parts_.deadline.connectionStarted(connection, info ? info->connect_fd : -1);
        if (const auto* client =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            exchange->address = numericHost(client->client_addr);
        }
        exchange->overLimit = !self.parts_.addressConnections.opened(exchange->address);
        return;
    }
    self.parts_.deadline.connectionClosed(connection);
    auto* exchange = static_cast<Exchange*>(*socketContext);
    if (exchange) {
        self.parts_.answers.end(exchange->answering);
        self.parts_.bodies.release(*exchange);
        self.parts_.addressConnections.closed(exchange->address);
    }
    delete exchange;
    *socketContext = nullptr;
}

void* HttpConnections::onRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
    HttpConnections& self = *static_cast<Listening*>(cls)->connections;
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* exchange = info ? static_cast<Exchange*>(info->socket_context) : nullptr;
    if (!exchange) return nullptr;
    self.parts_.answers.end(exchange->answering);
    self.parts_.bodies.release(*exchange);
    exchange->nextRequest(uri ? uri : "");
    return exchange;
}

void HttpConnections::onCompleted(void* cls, MHD_Connection* connection, void** context,
                                  MHD_RequestTerminationCode) {
    HttpConnections& self = *static_cast<Listening*>(cls)->connections;
    if (auto* exchange = static_cast<Exchange*>(*context)) {
        self.parts_.answers.end(exchange->answering);
        exchange->request.body = std::string();
        self.parts_.bodies.release(*exchange);
        exchange->incoming.reset();
    }
    self.parts_.deadline.requestFinished(connection);
}

MHD_Result HttpConnections::onAccess(void* cls, MHD_Connection* connection, const char*,
                                     const char* method, const char* version, const char* data,
                                     size_t* size, void** context) {
    const Listening& listening = *static_cast<Listening*>(cls);
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) return MHD_NO;
    HttpConnections& self = *listening.connections;
    try {
        return self.access(listening, *exchange, connection, method, version, data, size);
    } catch (const std::exception& error) {
        if (self.log_) self.log_->note("internal error: " + std::string(error.what()));
    } catch (...) {
        if (self.log_) self.log_->note("internal error: unknown exception");
    }
    ServerAnswer answer;
    jsonError(answer, 500, "internal error");
    answer.closeConnection = true;
    return self.send(connection, *exchange, answer);
}

// One call of the library for a request: first with the headers alone, then for each part of the
// body, then once more when the request is complete. An answer decided from the headers is sent
// before any body byte is read (the library then closes the connection if a body follows).
MHD_Result HttpConnections::access(const Listening& listening, Exchange& exchange,
                                   MHD_Connection* connection, const char* method,
                                   const char* version, const char* data, size_t* size) {
    ServerRequest& req = exchange.request;
    if (!exchange.started) {
        exchange.started = true;
        parts_.deadline.headersArrived(connection);
        req.method = method ? method : "";
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &req.headers);
        req.remoteAddress = exchange.address;
        const auto* head =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        exchange.plainHead =
            head && PlainHead::matches(req.method, req.target, version ? version : "", req.headers,
                                       head->header_size);
        ServerAnswer answer;
        const RequestRouter::Step step = parts_.router.admit(listening.pagesOnly, exchange, answer);
        if (step == RequestRouter::Step::readBody) {
            if (exchange.keyless) parts_.deadline.awaitBody(connection);
            return MHD_YES;
        }
        return act(step, connection, exchange, answer);
    }
    if (*size != 0) {
        // The library can only answer once a body is complete, so a body that can't be taken
        // (past the limit, which only a chunked one gets to, or past the memory allowance) ends
        // the connection at once rather than being read to its end.
        switch (parts_.bodies.receive(exchange, std::string_view(data, *size))) {
            case BodyReceiver::Part::taken:
                *size = 0;
                return MHD_YES;
            case BodyReceiver::Part::tooLarge:
                logCut(exchange, "413");
                return MHD_NO;
            case BodyReceiver::Part::noMemory:
                logCut(exchange, "503");
                return MHD_NO;
        }
    }
    if (exchange.keyless) parts_.deadline.headersArrived(connection);  // the body is complete
    ServerAnswer answer;
    return act(parts_.router.complete(exchange, answer), connection, exchange, answer);
}

MHD_Result HttpConnections::act(RequestRouter::Step step, MHD_Connection* connection,
                                Exchange& exchange, ServerAnswer& answer) {
    switch (step) {
        case RequestRouter::Step::answer:
        case RequestRouter::Step::readBody:
            break;
        case RequestRouter::Step::drop:
            return drop(exchange);
        case RequestRouter::Step::later:
            return putOff(connection);
    }
    return send(connection, exchange, answer);
}

MHD_Result HttpConnections::send(MHD_Connection* connection, Exchange& exchange,
                                 ServerAnswer& answer) {
    parts_.answers.begin(exchange.answering);
    const ServerRequest& req = exchange.request;
    const std::uint64_t bodySize = answer.file.empty() ? answer.body.size() : answer.file.length();
    MHD_Response* response = nullptr;
    if (answer.file.empty()) {
        response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    } else {
        // The library reads the part as it sends it, and closes the descriptor when done.
        const std::uint64_t length = answer.file.length();
        const std::uint64_t offset = answer.file.offset();
        const int fd = answer.file.release();
        response = MHD_create_response_from_fd_at_offset64(length, fd, offset);
        if (!response) ::close(fd);
    }
    if (!response) return MHD_NO;
    if (!answer.contentType.empty())
        MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    if (answer.closeConnection) MHD_add_response_header(response, "Connection", "close");
    // Logged just before the answer is queued, so that the log's order is the order in which
    // clients saw their answers.
    if (log_ && answer.logged) {
        log_->request({req.remoteAddress, req.method, req.target, std::to_string(answer.status),
                       exchange.received, bodySize, answer.header(faultHeader)});
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

// An injected drop: the connection is closed without an answer.
MHD_Result HttpConnections::drop(const Exchange& exchange) {
    const ServerRequest& req = exchange.request;
    if (log_)
        log_->request(
            {req.remoteAddress, req.method, req.target, "drop", exchange.received, 0, "drop"});
    return MHD_NO;
}

// Suspends the connection for an injected slow answer; SlowAnswers hands it back to the library
// when the delay is over (or at a stop), and the request is served again then.
MHD_Result HttpConnections::putOff(MHD_Connection* connection) {
    MHD_suspend_connection(connection);
    parts_.slowAnswers.putOff(connection);
    return MHD_YES;
}

// A body cut off as it arrives: the status it would have had, for the log.
void HttpConnections::logCut(const Exchange& exchange, const char* status) {
    const ServerRequest& req = exchange.request;
    if (log_)
        log_->request(
            {req.remoteAddress, req.method, req.target, status, exchange.received, 0, ""});
}

}  // namespace quorel::archive_server
