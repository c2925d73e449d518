/*
 * Keeps the archive on disk below root_, one folder per recording holding its metadata, its page
 * token and, for each track, every segment's audio beside a JSON record. Each public call on a
 * recording checks the id before any path is built and holds that recording's mutex from lockFor,
 * so calls on one recording run one at a time while other recordings proceed. Both putSegment
 * forms meet in storeSegment, which differs only in how the audio reaches its place and writes the
 * record after the audio. Readers count a segment as stored only when its record reads back whole.
 */
#include "archive_server/archive_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "archive_server/content_digest.h"
#include "archive_server/durable_file.h"
#include "archive_server/page_access.h"
#include "archive_server/storage_error.h"

namespace quorel::archive_server {
namespace {

using nlohmann::json;

// The only captureStatus values metadataProblem accepts; the match is exact and case-sensitive.
constexpr std::string_view captureStatuses[] = {"recording", "completed", "interrupted", "partial"};

// Pads to six digits, so sequence 42 gives "000042"; a sequence of seven or more digits is written
// in full, and the buffer holds any 64-bit value.
std::string sequenceStem(std::uint64_t sequence) {
    char text[32];
    std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(sequence));
    return text;
}

// The claimed checksum may be hex in either case, and lower-casing it lets it be compared with the
// computed digest, which is lower-case.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void requireValidId(const std::string& id) {
    if (!ArchiveStore::isValidRecordingId(id)) throw std::invalid_argument("bad recording id");
}

// These member names are the ones readSegmentRecord reads back; renaming one makes every stored
// record unreadable, so those segments would count as missing.
json segmentRecord(const ArchiveStore::Segment& segment) {
    return {{"sequence", segment.sequence},
            {"byteSize", segment.byteSize},
            {"sha256", segment.sha256},
            {"startFrame", segment.startFrame},
            {"frames", segment.frames}};
}

// Record files are "<digits>.json"; anything else in a track folder (audio, temporary files) is
// not.
bool isSegmentRecordName(const std::string& name) {
    // "000042.json" passes, while ".json" (nothing before the suffix), "000042.m4a" and
    // "tmp1.json" do not.
    constexpr std::string_view suffix = ".json";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    return std::all_of(name.begin(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](unsigned char c) { return std::isdigit(c); });
}

// Creates `folder` and the missing folders above it, each private to the server's user (0700);
// folders that exist already are left as they are.
void createMissingFolders(const std::filesystem::path& folder) {
    // Recurses upwards until a folder exists or the path is its own parent (the file-system root),
    // then creates folders on the way back, so each parent exists before its child.
    std::error_code error;
    if (std::filesystem::exists(folder, error) || folder.parent_path() == folder) return;
    if (error) throw StorageError("stat", folder.string(), error.value());
    if (folder.has_parent_path()) createMissingFolders(folder.parent_path());
    DurableFile::createFolder(folder);
}

}  // namespace

// The root is made absolute once, so paths built later don't depend on the working directory.
// Errors while emptying the incoming folder are ignored, including that folder not existing yet.
ArchiveStore::ArchiveStore(std::filesystem::path root) : root_(std::filesystem::absolute(root)) {
    createMissingFolders(root_);
    if (!std::filesystem::is_directory(root_)) throw StorageError("open", root_.string(), ENOTDIR);
    // Bodies whose receiving a crash or a kill cut short.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(incomingFolder(), error)) {
        std::filesystem::remove(entry.path(), error);
    }
}

// For example "3f2a-09" passes, while "A1" (upper case), "-1" (leading dash), ".." and a
// 65-character id do not.
bool ArchiveStore::isValidRecordingId(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '-') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
}

// Parsed without exceptions, so bad JSON comes back as a discarded value. Checks run in order and
// the first failure is the reason returned. "tracks", "events" and "final" may be absent but must
// have the right type when present, and other members are not looked at.
std::optional<std::string> ArchiveStore::metadataProblem(std::string_view text) {
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return "metadata is not valid JSON";
    if (!document.is_object()) return "metadata must be a JSON object";
    const auto title = document.find("title");
    if (title == document.end() || !title->is_string()) return "metadata needs a string \"title\"";
    const auto status = document.find("captureStatus");
    if (status == document.end() || !status->is_string()) {
        return "metadata needs a string \"captureStatus\"";
    }
    const std::string& statusName = status->get_ref<const std::string&>();
    if (std::find(std::begin(captureStatuses), std::end(captureStatuses), statusName) ==
        std::end(captureStatuses)) {
        return "unknown captureStatus \"" + statusName + "\"";
    }
    for (const char* key : {"tracks", "events"}) {
        const auto member = document.find(key);
        if (member != document.end() && !member->is_array()) {
            return std::string("\"") + key + "\" must be an array";
        }
    }
    const auto final = document.find("final");
    if (final != document.end() && !final->is_object()) return "\"final\" must be an object";
    return std::nullopt;
}

// The document is checked before the lock is taken, and nothing is written when it is refused. The
// comparison is byte for byte, so the same document with different spacing counts as replaced,
// while an identical one is not rewritten.
ArchiveStore::MetadataResult ArchiveStore::putMetadata(const std::string& id,
                                                       std::string_view json) {
    requireValidId(id);
    if (auto problem = metadataProblem(json))
        return {MetadataOutcome::invalid, std::move(*problem)};

    const auto lock = lockFor(id);
    const std::lock_guard guard(*lock);
    DurableFile::createFolder(recordingFolder(id));
    const auto previous = DurableFile::read(metadataPath(id));
    if (previous && *previous == json) return {MetadataOutcome::unchanged, {}};
    DurableFile::write(metadataPath(id), json);
    return {previous ? MetadataOutcome::replaced : MetadataOutcome::created, {}};
}

// The size and digest describe the bytes actually received, not what the sender claimed;
// storeSegment compares that digest with the claim.
ArchiveStore::SegmentResult ArchiveStore::putSegment(const std::string& id,
                                                     const SegmentUpload& upload,
                                                     std::string_view bytes) {
    requireValidId(id);
    return storeSegment(
        id, upload,
        Segment{upload.sequence, bytes.size(), ContentDigest::sha256Hex(bytes), upload.startFrame,
                upload.frames},
        [&](const std::filesystem::path& target) { DurableFile::write(target, bytes); });
}

ArchiveStore::SegmentResult ArchiveStore::putSegment(const std::string& id,
                                                     const SegmentUpload& upload,
                                                     IncomingBody& body) {
    requireValidId(id);
    return storeSegment(
        id, upload,
        Segment{upload.sequence, body.size(), body.sha256Hex(), upload.startFrame, upload.frames},
        [&](const std::filesystem::path& target) {
            // The received file is moved into place rather than copied, and its folder is synced
            // so the move is on disk before storeSegment writes the record.
            body.keepAs(target);
            DurableFile::syncFolder(target.parent_path());
        });
}

// The constructor only empties the incoming folder, so it is made here on the first body.
std::unique_ptr<IncomingBody> ArchiveStore::receiveBody() {
    if (!std::filesystem::exists(incomingFolder())) DurableFile::createFolder(incomingFolder());
    return std::make_unique<IncomingBody>(incomingFolder());
}

// Checks run in this order: the recording must have metadata, the computed digest must match the
// claim, and any existing record must match in all five fields. For example, a repeat of sequence
// 7 with the same bytes but another startFrame gets conflict and writes nothing. Only a new
// segment reaches the writes, audio first and record last, so a throw from writeAudio leaves no
// record and a later upload writes it again.
ArchiveStore::SegmentResult ArchiveStore::storeSegment(
    const std::string& id, const SegmentUpload& upload, Segment received,
    const std::function<void(const std::filesystem::path&)>& writeAudio) {
    SegmentResult result{SegmentOutcome::created, std::move(received), std::nullopt};

    const auto lock = lockFor(id);
    const std::lock_guard guard(*lock);
    if (!std::filesystem::exists(metadataPath(id))) {
        result.outcome = SegmentOutcome::unknownRecording;
        return result;
    }
    if (result.received.sha256 != lowerCase(upload.sha256)) {
        result.outcome = SegmentOutcome::checksumMismatch;
        return result;
    }
    result.stored = readSegmentRecord(segmentRecordPath(id, upload.kind, upload.sequence));
    if (result.stored) {
        result.outcome = *result.stored == result.received ? SegmentOutcome::unchanged
                                                           : SegmentOutcome::conflict;
        return result;
    }
    DurableFile::createFolder(recordingFolder(id) / std::string(trackKindName(upload.kind)));
    writeAudio(segmentPath(id, upload.kind, upload.sequence));
    DurableFile::write(segmentRecordPath(id, upload.kind, upload.sequence),
                       segmentRecord(result.received).dump());
    return result;
}

bool ArchiveStore::hasRecording(const std::string& id) const {
    requireValidId(id);
    return std::filesystem::exists(metadataPath(id));
}

// Reads under the recording's lock, so no segment is half-added while folders are listed. Tracks
// with no folder or no readable record are left out, and segments are sorted by the sequence
// stored inside each record, not by file name.
std::optional<ArchiveStore::Recording> ArchiveStore::recording(const std::string& id) const {
    requireValidId(id);
    const auto lock = lockFor(id);
    const std::lock_guard guard(*lock);
    auto metadata = DurableFile::read(metadataPath(id));
    if (!metadata) return std::nullopt;

    Recording recording{id, std::move(*metadata), {}};
    for (const TrackKind kind : allTrackKinds) {
        const auto folder = recordingFolder(id) / std::string(trackKindName(kind));
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) continue;
        std::vector<Segment> segments;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!isSegmentRecordName(entry.path().filename().string())) continue;
            if (auto segment = readSegmentRecord(entry.path()))
                segments.push_back(std::move(*segment));
        }
        if (segments.empty()) continue;
        std::sort(segments.begin(), segments.end(),
                  [](const Segment& a, const Segment& b) { return a.sequence < b.sequence; });
        recording.segments.emplace(kind, std::move(segments));
    }
    return recording;
}

// Lists the root without any lock. A folder counts only when its name is a valid id and it holds
// metadata.json, which leaves out ".incoming" since '.' is not allowed in ids.
std::vector<std::string> ArchiveStore::recordingIds() const {
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
        const std::string name = entry.path().filename().string();
        if (isValidRecordingId(name) && std::filesystem::exists(entry.path() / "metadata.json")) {
            ids.push_back(name);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The record is checked first, so audio whose record is missing or damaged is treated as absent.
std::optional<ArchiveStore::StoredAudio> ArchiveStore::openSegmentAudio(
    const std::string& id, TrackKind kind, std::uint64_t sequence) const {
    requireValidId(id);
    const auto lock = lockFor(id);
    const std::lock_guard guard(*lock);
    // The record is written after the audio, so a segment with a record has all its bytes.
    if (!readSegmentRecord(segmentRecordPath(id, kind, sequence))) return std::nullopt;
    const auto path = segmentPath(id, kind, sequence);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw StorageError("open", path.string(), errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        throw StorageError("stat", path.string(), code);
    }
    return StoredAudio{fd, static_cast<std::uint64_t>(status.st_size)};
}

std::optional<std::string> ArchiveStore::pageToken(const std::string& id) const {
    requireValidId(id);
    const auto lock = lockFor(id);
    const std::lock_guard guard(*lock);
    return readPageToken(id);
}

// Because this runs under the recording's lock, two first requests can't both make a token: the
// second finds the one the first wrote.
std::optional<std::string> ArchiveStore::issuePageToken(const std::string& id) {
    requireValidId(id);
    const auto lock = lockFor(id);
    const std::lock_guard guard(*lock);
    if (!std::filesystem::exists(metadataPath(id))) return std::nullopt;
    if (auto token = readPageToken(id)) return token;
    const std::string token = PageAccess::newToken();
    DurableFile::write(pageTokenPath(id), token);
    return token;
}

// A token file that is not a well-formed token counts as none, so a damaged file can't open the
// page with whatever it holds (an empty file, say) and is replaced by the next issue.
std::optional<std::string> ArchiveStore::readPageToken(const std::string& id) const {
    auto token = DurableFile::read(pageTokenPath(id));
    if (!token || !PageAccess::isToken(*token)) return std::nullopt;
    return token;
}

std::filesystem::path ArchiveStore::recordingFolder(const std::string& id) const {
    requireValidId(id);
    return root_ / id;
}

std::filesystem::path ArchiveStore::metadataPath(const std::string& id) const {
    return recordingFolder(id) / "metadata.json";
}

std::filesystem::path ArchiveStore::segmentPath(const std::string& id, TrackKind kind,
                                                std::uint64_t sequence) const {
    return recordingFolder(id) / std::string(trackKindName(kind)) /
           (sequenceStem(sequence) + ".m4a");
}

std::filesystem::path ArchiveStore::segmentRecordPath(const std::string& id, TrackKind kind,
                                                      std::uint64_t sequence) const {
    return recordingFolder(id) / std::string(trackKindName(kind)) /
           (sequenceStem(sequence) + ".json");
}

std::filesystem::path ArchiveStore::pageTokenPath(const std::string& id) const {
    return recordingFolder(id) / "page-token";
}

// The same id always gets the same mutex, and entries are never removed. locksMutex_ is held only
// for the lookup, not while the recording's own mutex is in use.
std::shared_ptr<std::mutex> ArchiveStore::lockFor(const std::string& id) const {
    const std::lock_guard guard(locksMutex_);
    auto& lock = locks_[id];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

// A record that is missing or unreadable counts as no segment: records are only ever written
// whole, so a damaged one means the segment never finished storing and may be written again.
std::optional<ArchiveStore::Segment> ArchiveStore::readSegmentRecord(
    const std::filesystem::path& path) const {
    const auto text = DurableFile::read(path);
    if (!text) return std::nullopt;
    // A record that is not a JSON object, or that has any of the five fields missing or of the
    // wrong type, gives nothing, the same as a missing file.
    const json record = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return std::nullopt;
    try {
        return Segment{
            record.at("sequence").get<std::uint64_t>(), record.at("byteSize").get<std::uint64_t>(),
            record.at("sha256").get<std::string>(), record.at("startFrame").get<std::uint64_t>(),
            record.at("frames").get<std::uint64_t>()};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace quorel::archive_server
