#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quorel {

// The head of the answer to a model download request.
struct ModelDownloadResponse {
    long status = 0;
    // Content-Length of this answer's body, when the server announced one.
    std::optional<std::uint64_t> bodyLength;
    // The first byte of a 206 answer's Content-Range.
    std::optional<std::uint64_t> rangeStart;
};

// Where a transport puts the answer: the head once, then the body in order. Either call returns
// false to end the transfer early; the sink knows why.
class ModelDownloadSink {
  public:
    virtual ~ModelDownloadSink() = default;
    virtual bool begin(const ModelDownloadResponse& response) = 0;
    virtual bool write(std::string_view bytes) = 0;
};

// One GET of a model file, streamed into a sink. The program's transport is libcurl over HTTPS
// with certificates verified; tests script the answers.
class ModelDownloadTransport {
  public:
    struct Request {
        std::string address;
        // With a value above zero the request asks for the rest of the file only
        // ("Range: bytes=<from>-").
        std::uint64_t from = 0;
    };

    virtual ~ModelDownloadTransport() = default;

    // Absent when the transfer ended as the sink wanted: the whole body was delivered, or the sink
    // ended it. Otherwise the failure's text (no answer, dropped connection, cancelled); the sink
    // may have received the head and part of the body by then.
    virtual std::optional<std::string> fetch(const Request& request, ModelDownloadSink& sink,
                                             const std::stop_token& cancel) = 0;
};

}  // namespace quorel
