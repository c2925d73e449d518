/*
 * Converts PulseAudio's list of application streams into AudioStream entries of the same shape the
 * PipeWire source produces. readStreams reads through the owned PulseAppStreams and passes its
 * error through. streamsIn does the mapping without a server.
 */
#include "meeting_monitor/pulse_audio_process_source.h"

namespace quorel {

PulseAudioProcessSource::PulseAudioProcessSource()
    : streams_(std::make_unique<PulseAppStreams>()) {}

Expected<std::vector<AudioStream>, std::string> PulseAudioProcessSource::readStreams() {
    auto streams = streams_->read();
    if (!streams) return streams.error();
    return streamsIn(*streams);
}

std::vector<AudioStream> PulseAudioProcessSource::streamsIn(
    const std::vector<PulseAppStream>& streams) {
    std::vector<AudioStream> out;
    for (const auto& stream : streams) {
        // Module-owned streams are skipped before anything else is copied.
        if (stream.ownedByModule) continue;
        AudioStream entry;
        entry.id = stream.index;
        entry.direction =
            stream.records ? AudioStream::Direction::capture : AudioStream::Direction::playback;
        entry.pid = stream.pid;
        entry.running = !stream.corked;
        // Empty fields are skipped, so an entry holds zero to three identities, always in this
        // order.
        for (const std::string* identity :
             {&stream.flatpakAppId, &stream.applicationId, &stream.binary}) {
            if (!identity->empty()) entry.reportedIdentities.push_back(*identity);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace quorel
