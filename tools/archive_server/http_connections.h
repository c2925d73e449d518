#pragma once

#include <microhttpd.h>

#include <memory>

#include "archive_server/address_connections.h"
#include "archive_server/answer_count.h"
#include "archive_server/body_receiver.h"
#include "archive_server/exchange.h"
#include "archive_server/header_deadline.h"
#include "archive_server/request_log.h"
#include "archive_server/request_router.h"
#include "archive_server/server_answer.h"
#include "archive_server/slow_answers.h"

namespace quorel::archive_server {

// The HTTP library's side of each connection: its callbacks turn the connection's events into an
// Exchange for the RequestRouter, and send, drop or put off what the router decides. Each
// connection's Exchange lives from its start to its end; the request line (the first thing the
// library reports of a request) starts it afresh. The daemons are started with these callbacks
// and a Listening as their context.
class HttpConnections {
  public:
    struct Parts {
        RequestRouter& router;
        BodyReceiver& bodies;
        AnswerCount& answers;
        SlowAnswers& slowAnswers;
        HeaderDeadline& deadline;
        AddressConnections& addressConnections;
    };

    // The context of one listener's callbacks.
    struct Listening {
        HttpConnections* connections = nullptr;
        bool pagesOnly = false;  // the listener of the web pages alone
    };

    HttpConnections(Parts parts, std::shared_ptr<RequestLog> log);

    // Hands a connection put off by SlowAnswers back to the library.
    static void resume(void* connection);

    // MHD_OPTION_NOTIFY_CONNECTION
    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    // MHD_OPTION_URI_LOG_CALLBACK
    static void* onRequestLine(void* cls, const char* uri, MHD_Connection* connection);
    // MHD_OPTION_NOTIFY_COMPLETED
    static void onCompleted(void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode);
    // The access handler.
    static MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char* version, const char* data,
                               size_t* size, void** context);

  private:
    MHD_Result access(const Listening& listening, Exchange& exchange, MHD_Connection* connection,
                      const char* method, const char* version, const char* data, size_t* size);
    MHD_Result act(RequestRouter::Step step, MHD_Connection* connection, Exchange& exchange,
                   ServerAnswer& answer);
    MHD_Result send(MHD_Connection* connection, Exchange& exchange, ServerAnswer& answer);
    MHD_Result drop(const Exchange& exchange);
    MHD_Result putOff(MHD_Connection* connection);
    void logCut(const Exchange& exchange, const char* status);

    Parts parts_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace quorel::archive_server
