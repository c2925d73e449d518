// The reader of the running system: the PipeWire registry and /proc.
#include <unistd.h>

#include "meeting_monitor/audio_process_reader.h"
#include "meeting_monitor/pipewire_audio_process_source.h"
#include "meeting_monitor/proc_directory.h"
#include "pipewire/pipewire_graph.h"

namespace quorel {

std::unique_ptr<AudioProcessReader> AudioProcessReader::system() {
    PipeWireGraph::Options options;
    options.name = "quorel-meetings";
    return std::make_unique<AudioProcessReader>(
        std::make_unique<PipeWireAudioProcessSource>(std::make_unique<PipeWireGraph>(options)),
        std::make_unique<ProcDirectory>(), static_cast<std::int32_t>(::getpid()));
}

}  // namespace quorel
