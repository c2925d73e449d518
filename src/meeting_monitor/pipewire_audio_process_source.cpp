/*
 * Turns one snapshot of the sound server's node graph into the application audio streams the
 * meeting monitor looks at. readStreams takes a fresh snapshot from the owned graph and passes any
 * snapshot error through unchanged. streamsIn works on the snapshot alone, so it can run on a
 * reading taken elsewhere. Each capture or playback stream node becomes one AudioStream holding
 * its id, pid, running state and the identities it reported, in the order the resolver should try
 * them.
 */
#include "meeting_monitor/pipewire_audio_process_source.h"

namespace quorel {

namespace {

// Uses the node's own value when it is non-empty and falls back to the client's value only when it
// is empty.
std::string_view nodeOrClient(const GraphNode& node, std::string_view key) {
    const std::string_view own = node.property(key);
    return own.empty() ? node.clientProperty(key) : own;
}

// Maps the node state onto three answers: running gives true, unknown gives nullopt so "not known"
// stays apart from "stopped", and each other listed state gives false.
std::optional<bool> isRunning(NodeState state) {
    switch (state) {
        case NodeState::running:
            return true;
        case NodeState::unknown:
            return std::nullopt;
        case NodeState::error:
        case NodeState::creating:
        case NodeState::suspended:
        case NodeState::idle:
            return false;
    }
    // Reached only for a value outside the listed enumerators, which is treated like unknown.
    return std::nullopt;
}

}  // namespace

PipeWireAudioProcessSource::PipeWireAudioProcessSource(std::unique_ptr<AudioGraph> graph)
    : graph_(std::move(graph)) {}

Expected<std::vector<AudioStream>, std::string> PipeWireAudioProcessSource::readStreams() {
    auto snapshot = graph_->snapshot();
    if (!snapshot) return snapshot.error();
    return streamsIn(*snapshot);
}

std::vector<AudioStream> PipeWireAudioProcessSource::streamsIn(const GraphSnapshot& snapshot) {
    std::vector<AudioStream> streams;
    for (const auto& node : snapshot.nodes) {
        AudioStream stream;
        if (node.mediaClass == "Stream/Input/Audio") {
            stream.direction = AudioStream::Direction::capture;
        } else if (node.mediaClass == "Stream/Output/Audio") {
            stream.direction = AudioStream::Direction::playback;
        } else {
            continue;
        }
        // A virtual stream node produces no entry at all.
        if (node.property("node.virtual") == "true") continue;
        stream.id = node.id;
        // The pid keeps the AudioStream default when the node reports none.
        if (const auto pid = node.processId()) stream.pid = *pid;
        stream.running = isRunning(node.state);
        // The portal app id is pushed before application.id and the binary comes last, so the
        // resolver offers them in that order.
        for (const std::string_view key : {"pipewire.access.portal.app_id", "application.id"}) {
            const std::string_view value = nodeOrClient(node, key);
            if (!value.empty()) stream.reportedIdentities.emplace_back(value);
        }
        if (const std::string_view binary = node.processBinary(); !binary.empty()) {
            stream.reportedIdentities.emplace_back(binary);
        }
        streams.push_back(std::move(stream));
    }
    return streams;
}

}  // namespace quorel
