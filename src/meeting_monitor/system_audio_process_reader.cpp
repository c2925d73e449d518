// The reader of the running system: the sound server's streams and /proc.
#include <unistd.h>

#include "meeting_monitor/audio_process_reader.h"
#include "meeting_monitor/pipewire_audio_process_source.h"
#include "meeting_monitor/proc_directory.h"
#include "meeting_monitor/pulse_audio_process_source.h"
#include "pipewire/pipewire_graph.h"

namespace quorel {

// Any server kind other than pulseaudio falls through to the PipeWire branch.
std::unique_ptr<AudioProcessReader> AudioProcessReader::system(SoundServerKind server) {
    std::unique_ptr<AudioProcessSource> source;
    if (server == SoundServerKind::pulseaudio) {
        source = std::make_unique<PulseAudioProcessSource>();
    } else {
        PipeWireGraph::Options options;
        options.name = "quorel-meetings";
        source =
            std::make_unique<PipeWireAudioProcessSource>(std::make_unique<PipeWireGraph>(options));
    }
    // Every call builds a new source, graph and process directory. The reader also gets the real
    // /proc root and this program's own pid.
    return std::make_unique<AudioProcessReader>(std::move(source),
                                                std::make_unique<ProcDirectory>(),
                                                static_cast<std::int32_t>(::getpid()));
}

}  // namespace quorel
