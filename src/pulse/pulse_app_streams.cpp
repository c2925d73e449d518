/*
 * Lists the PulseAudio server's sink inputs and source outputs as PulseAppStream values over one
 * reusable connection. read() makes sure a ready connection exists, then, under its lock, issues
 * the two list requests in turn. Each listing calls back once per stream into a shared Request
 * that appends to one vector. The end-of-list call wakes the connection so the waiting thread
 * resumes. Process id, binary and application ids come from each stream's property list.
 */
#include "pulse/pulse_app_streams.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <charconv>
#include <cstring>

#include "pulse/pulse_connection.h"

namespace quorel {
namespace {

// Shared by both listings: the callbacks append here and wake through the connection.
struct Request {
    PulseConnection* connection;
    std::vector<PulseAppStream> streams;
};

// A missing property becomes an empty string rather than an absent value.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value != nullptr ? value : "";
}

PulseAppStream streamOf(std::uint32_t index, bool records, bool corked, std::uint32_t client,
                        const char* driver, const pa_proplist* properties) {
    PulseAppStream stream;
    stream.index = index;
    stream.records = records;
    stream.corked = corked;
    stream.pid =
        PulseAppStreams::pidFrom(pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID));
    stream.binary = property(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
    stream.applicationId = property(properties, PA_PROP_APPLICATION_ID);
    stream.flatpakAppId = property(properties, "pipewire.access.portal.app_id");
    stream.driver = driver != nullptr ? driver : "";
    // A module's own stream (a loopback's, a remapped source's) has no client.
    stream.ownedByModule = client == PA_INVALID_INDEX;
    return stream;
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* request = static_cast<Request*>(data);
    // eol is nonzero at the end of the list or on an error; either way the thread waiting on this
    // operation must be woken.
    if (eol != 0 || info == nullptr) {
        request->connection->wake();
        return;
    }
    request->streams.push_back(streamOf(info->index, false, info->corked != 0, info->client,
                                        info->driver, info->proplist));
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* request = static_cast<Request*>(data);
    if (eol != 0 || info == nullptr) {
        request->connection->wake();
        return;
    }
    request->streams.push_back(
        streamOf(info->index, true, info->corked != 0, info->client, info->driver, info->proplist));
}

}  // namespace

PulseAppStreams::PulseAppStreams() = default;
PulseAppStreams::~PulseAppStreams() = default;

std::optional<std::int32_t> PulseAppStreams::pidFrom(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* end = text + std::strlen(text);
    std::int32_t pid = 0;
    // from_chars accepts no spaces or plus sign: "1234" gives 1234; "12ab" stops early and fails
    // the end check; "-5" and "0" fail the sign check; an overflow sets an error. All failures
    // give nothing.
    const auto [rest, error] = std::from_chars(text, end, pid);
    if (error != std::errc() || rest != end || pid <= 0) return std::nullopt;
    return pid;
}

Expected<std::vector<PulseAppStream>, std::string> PulseAppStreams::read() {
    // A connection the server ended is dropped (outside its lock) and made again.
    if (connection_ && [&] {
            PulseConnection::Lock lock(*connection_);
            return !connection_->ready();
        }()) {
        connection_.reset();
    }
    if (!connection_) {
        auto connection = PulseConnection::connect("quorel-meetings");
        if (!connection) return connection.error();
        connection_ = std::move(connection.value());
    }
    PulseConnection::Lock lock(*connection_);
    // Both listings fill the same vector, so playing streams always come before recording ones.
    Request request{connection_.get(), {}};
    if (!connection_->finish(
            pa_context_get_sink_input_info_list(connection_->context(), &onSinkInput, &request))) {
        // The first listing that fails ends read(), and the streams already gathered are discarded
        // with the request.
        return "the PulseAudio server did not list its playing streams (" +
               connection_->lastError() + ")";
    }
    if (!connection_->finish(pa_context_get_source_output_info_list(connection_->context(),
                                                                    &onSourceOutput, &request))) {
        return "the PulseAudio server did not list its recording streams (" +
               connection_->lastError() + ")";
    }
    return std::move(request.streams);
}

}  // namespace quorel
