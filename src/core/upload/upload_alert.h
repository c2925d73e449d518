#pragma once

#include <string>

namespace quorel {

// Something about the uploads that needs the user's attention.
struct UploadAlert {
    enum class Kind {
        conflict,      // a recording has a unit the server refused, or a local file problem
        unauthorized,  // the server refused the API key
    };
    Kind kind = Kind::conflict;
    std::string recordingId;  // conflict only
    std::string title;        // conflict only
    std::string message;      // conflict only

    static UploadAlert conflict(std::string recordingId, std::string title, std::string message) {
        return {Kind::conflict, std::move(recordingId), std::move(title), std::move(message)};
    }
    static UploadAlert unauthorized() { return {Kind::unauthorized, {}, {}, {}}; }
    bool operator==(const UploadAlert&) const = default;
};

}  // namespace quorel
