/*
 * Checks ArchiveAnswer, the value an upload gets back from the archive server: a kind, a message,
 * an optional retry delay and an optional page link. The factories build one answer per kind, and
 * equality compares every field. fromStatus turns an HTTP status, the response body, a Retry-After
 * value and, optionally, the subject that was sent into an answer. These tests run without a
 * server and pin what the body and Retry-After change. The body is read only for a 400 refusal or
 * a confirmation's page link, and Retry-After is used only for transients.
 */
#include "core/upload/archive_answer.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Kind = ArchiveAnswer::Kind;

// Only transient and conflict carry a message, and only transient takes a retry delay. ok,
// missingRecording and unauthorized always have an empty message and no delay.
TEST(ArchiveAnswer, FactoriesCarryOnlyTheirOwnPayload) {
    EXPECT_EQ(ArchiveAnswer::ok(), (ArchiveAnswer{Kind::ok, "", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::transient("Can't reach the server"),
              (ArchiveAnswer{Kind::transient, "Can't reach the server", std::nullopt}));
    // The third field is the retry delay in seconds. Without it, transient leaves the field empty
    // rather than zero.
    EXPECT_EQ(ArchiveAnswer::transient("Busy", 30.0),
              (ArchiveAnswer{Kind::transient, "Busy", 30.0}));
    EXPECT_EQ(ArchiveAnswer::conflict("Different content"),
              (ArchiveAnswer{Kind::conflict, "Different content", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::missingRecording(),
              (ArchiveAnswer{Kind::missingRecording, "", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::unauthorized(), (ArchiveAnswer{Kind::unauthorized, "", std::nullopt}));
}

// Each pair differs in exactly one thing: the delay value, whether a delay is present, the
// message, or the kind. Any one of these is enough to make two answers unequal.
TEST(ArchiveAnswer, ComparesEveryField) {
    EXPECT_NE(ArchiveAnswer::transient("Busy", 30.0), ArchiveAnswer::transient("Busy", 31.0));
    EXPECT_NE(ArchiveAnswer::transient("Busy", 30.0), ArchiveAnswer::transient("Busy"));
    EXPECT_NE(ArchiveAnswer::transient("Busy"), ArchiveAnswer::transient("Down"));
    EXPECT_NE(ArchiveAnswer::transient("Busy"), ArchiveAnswer::conflict("Busy"));
    EXPECT_NE(ArchiveAnswer::missingRecording(), ArchiveAnswer::unauthorized());
}

// The full status table is exercised through the HTTP client (tests/archive_http); here, without a
// server, the parts a transport does not see: what the body and Retry-After change.
TEST(ArchiveAnswer, FromStatusReadsTheBodyOnlyForARefusalAndRetryAfterOnlyForTransients) {
    // The 400 message is "Refused: " followed by the body's error string. The 9.0 retry value is
    // dropped because a refusal is not retried.
    const std::string error = R"({"error":"title must not be empty"})";
    EXPECT_EQ(ArchiveAnswer::fromStatus(400, error, 9.0),
              ArchiveAnswer::conflict("Refused: title must not be empty"));
    // An unclosed JSON object cannot be read, so the generic "bad request" text stands in for the
    // server's error.
    EXPECT_EQ(ArchiveAnswer::fromStatus(400, R"({"error":"x")", std::nullopt),
              ArchiveAnswer::conflict("Refused: bad request"));
    // The server's text cannot start a line of its own or drive a terminal.
    EXPECT_EQ(ArchiveAnswer::fromStatus(400, R"({"error":"no\n\u001b[2Kupload X: 6/6 sent"})", 9.0),
              ArchiveAnswer::conflict("Refused: no \uFFFD[2Kupload X: 6/6 sent"));
    // A 5000-character error is cut to 299 characters plus an ellipsis. Because every character
    // here is ASCII, the length is 9 + 299 + 3, the ellipsis taking three UTF-8 bytes.
    EXPECT_EQ(
        ArchiveAnswer::fromStatus(400, R"({"error":")" + std::string(5000, 'x') + R"("})", 9.0)
            .message.size(),
        std::string("Refused: ").size() + 299 + std::string("\u2026").size());
    // For these statuses the error body and the retry value are ignored, and 401 and 404 answers
    // carry no message at all.
    EXPECT_EQ(ArchiveAnswer::fromStatus(200, error, 9.0), ArchiveAnswer::ok());
    EXPECT_EQ(ArchiveAnswer::fromStatus(401, error, 9.0), ArchiveAnswer::unauthorized());
    EXPECT_EQ(ArchiveAnswer::fromStatus(404, error, 9.0), ArchiveAnswer::missingRecording());
    // Without a subject, the message speaks of a segment, so segment is the default.
    EXPECT_EQ(ArchiveAnswer::fromStatus(409, error, 9.0),
              ArchiveAnswer::conflict("The server holds different content for this segment"));
    // What the answer names depends on what was sent; a request the server will never take is
    // stuck, not retried for ever.
    using Subject = ArchiveAnswer::Subject;
    // With metadata as the subject, the same 409 names the recording's details and the status code
    // instead.
    EXPECT_EQ(ArchiveAnswer::fromStatus(409, error, 9.0, Subject::metadata),
              ArchiveAnswer::conflict(
                  "The server refused this recording's details as conflicting (409)"));
    EXPECT_EQ(ArchiveAnswer::fromStatus(413, error, 9.0, Subject::metadata),
              ArchiveAnswer::conflict("The server refused this recording's details as too large "
                                      "(413)"));
    EXPECT_EQ(ArchiveAnswer::fromStatus(413, error, 9.0),
              ArchiveAnswer::conflict("The server refused this segment as too large (413)"));
    // A 405 gives the same message for both subjects, pointing at the server address instead of
    // the content.
    for (const Subject subject : {Subject::metadata, Subject::segment}) {
        EXPECT_EQ(ArchiveAnswer::fromStatus(405, error, 9.0, subject),
                  ArchiveAnswer::conflict("The server does not take this upload (405): check that "
                                          "the server address is an archive server's"));
    }
    // 429 is the one shown status that passes the Retry-After value through into the transient
    // answer.
    EXPECT_EQ(ArchiveAnswer::fromStatus(429, error, 9.0),
              ArchiveAnswer::transient("Rate limited by server; retrying", 9.0));
    // A status outside the listed ones becomes a transient naming the number, with no delay when
    // none was given.
    EXPECT_EQ(ArchiveAnswer::fromStatus(599, error, std::nullopt),
              ArchiveAnswer::transient("Server answered 599"));
}

// The page link is copied verbatim whatever its form, including a non-path scheme. It is absent
// unless the body is a JSON object whose pageLink is a string.
TEST(ArchiveAnswer, AConfirmationKeepsThePageLinkTheServerNamed) {
    const struct {
        long status;
        std::string body;
        std::optional<std::string> pageLink;
    } cases[] = {
        {201, R"({"id":"r","pageLink":"/archive/r?token=ab","status":"created"})",
         "/archive/r?token=ab"},
        {200, R"x({"pageLink":"javascript:alert(1)"})x", "javascript:alert(1)"},
        // No link: an older server, or one whose answer is not an object with a string link.
        {200, R"({"id":"r","status":"unchanged"})", std::nullopt},
        {200, R"({"pageLink":["/archive/r"]})", std::nullopt},
        {200, R"(["/archive/r"])", std::nullopt},
        {200, "", std::nullopt},
        {201, R"({"pageLink":"/archive/r")", std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case stays ok, even with an empty or unparsable body: a 2xx status is never turned
        // into a failure by what the body holds.
        const ArchiveAnswer answer = ArchiveAnswer::fromStatus(c.status, c.body, std::nullopt);
        EXPECT_EQ(answer.kind, Kind::ok) << c.body;
        EXPECT_EQ(answer.pageLink, c.pageLink) << c.body;
    }
    // Only a confirmation names a page.
    EXPECT_EQ(ArchiveAnswer::fromStatus(400, R"({"pageLink":"/archive/r"})", std::nullopt).pageLink,
              std::nullopt);
}

}  // namespace
}  // namespace quorel
