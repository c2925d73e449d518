#pragma once

#include <memory>
#include <vector>

#include "meeting_monitor/audio_process_source.h"
#include "pipewire/audio_graph.h"
#include "pipewire/graph_snapshot.h"

namespace quorel {

// Application audio streams from the PipeWire registry: "Stream/Input/Audio" nodes capture,
// "Stream/Output/Audio" nodes play, and a stream counts while its node is running. The pid is
// "application.process.id" of the node or its client. The sound server's own streams (virtual
// nodes such as a remapped microphone's input) are not applications and are left out.
class PipeWireAudioProcessSource final : public AudioProcessSource {
  public:
    explicit PipeWireAudioProcessSource(std::unique_ptr<AudioGraph> graph);

    Expected<std::vector<AudioStream>, std::string> readStreams() override;

    // The streams of one reading. Reported identities, each from the node, else its client: the
    // Flatpak app id the portal access control gives it ("pipewire.access.portal.app_id"),
    // "application.id", then "application.process.binary".
    static std::vector<AudioStream> streamsIn(const GraphSnapshot& snapshot);

  private:
    std::unique_ptr<AudioGraph> graph_;
};

}  // namespace quorel
