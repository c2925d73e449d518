#pragma once

#include <stop_token>
#include <string>
#include <string_view>

namespace quorel {

// What became of one request for the project list.
struct ProjectListReply {
    enum class Outcome {
        // No HTTP answer: the server could not be reached, the connection or TLS failed, the
        // time-out passed, the request was cancelled or the answer was too long to be a list.
        notAnswered,
        // The key holds a line break or another control character and was not sent.
        unsendableKey,
        answered,
    };
    Outcome outcome = Outcome::notAnswered;
    // The HTTP status when answered.
    long status = 0;
    std::string body;
    // When not answered: what went wrong when it is known more precisely than "cannot reach the
    // server" (a certificate, the CA file, a time-out, a refused connection, a name that does
    // not resolve), as a sentence without its full stop; empty otherwise.
    std::string problem;

    static ProjectListReply answer(long status, std::string body) {
        return {Outcome::answered, status, std::move(body), {}};
    }
};

// How the project sync asks the archive server for its project list: one GET of `address` with
// "Authorization: Bearer <key>". One call is one request; nothing here retries or reads the
// answer. Calls block until the answer is there, the time-out passes or `cancel` is requested,
// and may come from several threads at once. The key goes into the request only.
class ProjectListTransport {
  public:
    virtual ~ProjectListTransport() = default;
    virtual ProjectListReply fetch(const std::string& address, std::string_view key,
                                   std::stop_token cancel) const noexcept = 0;
};

}  // namespace quorel
