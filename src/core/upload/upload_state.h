#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/recording/track.h"
#include "core/util/timestamp.h"

namespace quorel {

// What one archive server has confirmed of one recording, what failed and when to try again.
// Saved per server in the recording folder's uploads.json (see UploadStore).
struct UploadState {
    static constexpr const char* fileName = "uploads.json";

    // Outcome of the last attempt of one upload unit; stored as its name.
    enum class Status {
        sent,      // the server confirmed it
        failed,    // transient failure, retried after a delay
        conflict,  // the server refused it; not retried automatically
        corrupt,   // the local segment file is missing or changed; not retried automatically
    };

    // The state of one upload unit: the metadata, or one segment.
    struct Item {
        Status status = Status::failed;
        int attempts = 0;  // every recorded failure and the success add 1; never reset
        std::optional<std::string> lastError;          // user-visible text of the last failure
        std::optional<Timestamp> nextAttemptAt;        // not to be attempted before this
        std::optional<Timestamp> serverDirectedUntil;  // the server's Retry-After, honoured
                                                       // even when the network comes back
        bool operator==(const Item&) const = default;
    };

    std::string server;  // the archive server's base address exactly as configured
    std::optional<std::string> metadataSentHash;  // hash of the last confirmed metadata body
    std::optional<Item> metadataFailure;   // the last failed metadata attempt; cleared on success
    std::map<std::string, Item> segments;  // by key(); a segment without entry is pending
    std::optional<Timestamp> completedAt;  // when the whole recording was first confirmed
    // The recording's page on this server, from the last confirmation that named one (an http(s)
    // address, resolved against `server`): what "Open" shows. Absent when the server never named
    // one; the dashboard address derived from the server is used then.
    std::optional<std::string> pageURL;

    UploadState() = default;
    // A fresh state: no hash, no metadata failure, no segment entries.
    explicit UploadState(std::string server, std::optional<Timestamp> completedAt = std::nullopt)
        : server(std::move(server)), completedAt(completedAt) {}

    bool operator==(const UploadState&) const = default;

    // The segment key: the track kind's name, "/", the sequence in decimal ("microphone/0").
    static std::string key(Track::Kind kind, int sequence);

    static std::string_view toString(Status status);
    static std::optional<Status> statusFromString(std::string_view text);
};

// The content of one uploads.json: server address -> that server's state.
using UploadStatesByServer = std::map<std::string, UploadState>;

}  // namespace quorel
