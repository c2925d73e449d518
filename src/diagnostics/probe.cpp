/*
 * Measures what each capture arrangement delivers over one two-second count and prints one padded
 * line per arrangement. run chooses the devices, then branches on the sound server. On PulseAudio
 * it runs the capture engine, the 16 kHz voice input, and the engine again while a voice input
 * runs on a second thread. Otherwise it connects ProbeStreams once and runs the seven arrangements
 * in labels() order, addressing each label by its index. Every helper returns text, either a
 * ProbeCount's text or an error, so a failed arrangement still prints its line and the next one
 * runs.
 */
#include "diagnostics/probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_setup_error.h"
#include "pipewire/probe_streams.h"
#include "pulse/pulse_voice_input.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

// countSeconds 2.0 gives 2000 ms; the int cast drops any fraction below a millisecond.
constexpr auto kCountTime = std::chrono::milliseconds(static_cast<int>(Probe::countSeconds * 1000));
// Passed to both requests of arrangement 3 only; the other requests keep the empty default group.
constexpr const char* kGroup = "quorel.probe";

// The rate defaults to 48000; arrangement 6 and the background voice stream pass 16000, the voice
// listener's rate.
ProbeStreams::StreamRequest micStream(const Probe::Choice& choice, std::uint32_t rate = 48000,
                                      std::string group = {}) {
    return {choice.mic.uid, false, 1, rate, std::move(group)};
}

// Always 48000, on the default output's UID, with true where micStream passes false.
ProbeStreams::StreamRequest monitorStream(const Probe::Choice& choice, std::string group = {}) {
    return {choice.output.uid, true, 2, 48000, std::move(group)};
}

// One stream: its own count.
std::string single(ProbeStreams& streams, const ProbeStreams::StreamRequest& request) {
    // An error comes back as the measurement text, so its line is still printed.
    auto result = streams.measure({request}, kCountTime);
    if (!result) return result.error();
    // One request gives one count, so front() is that stream's count.
    return result->counts.front().text();
}

// Microphone and monitor together: the sum of both, then each stream's callbacks and the cycles
// in which both were called at the same graph position (every cycle when one driver runs both).
std::string pair(ProbeStreams& streams, const ProbeStreams::StreamRequest& mic,
                 const ProbeStreams::StreamRequest& monitor) {
    auto result = streams.measure({mic, monitor}, kCountTime);
    if (!result) return result.error();
    // Counts come back in request order: index 0 is the microphone, index 1 the monitor.
    const ProbeCount& m = result->counts[0];
    const ProbeCount& s = result->counts[1];
    // Callbacks and frames add up, and the peak is the larger one. For example, 200 mic and 100
    // monitor callbacks give 300.
    const ProbeCount total{m.callbacks + s.callbacks, m.frames + s.frames,
                           std::max(m.peak, s.peak)};
    return total.text() + " (mic " + std::to_string(m.callbacks) + " + monitor " +
           std::to_string(s.callbacks) + " callbacks, " + std::to_string(result->sharedCycles) +
           " in the same cycle)";
}

// The capture engine as a recording uses it: its combined callbacks, the timeline frames it
// delivered to the rings (read away as they come, as the recorder's writer does), the larger of
// the two tracks' peaks, and its channel layout.
std::string engine(const Probe::Choice& choice, const CaptureSourceFactory& makeCapture) {
    std::unique_ptr<CaptureSource> capture;
    // Construction and start both report set-up failures as CaptureSetupError, which becomes this
    // line's text.
    try {
        capture = makeCapture(choice.mic);
        // No-op report handlers, so the engine's reports print nothing during the count.
        capture->setReports([](const std::string&) {}, [](const std::string&) {});
        capture->start();
    } catch (const CaptureSetupError& error) {
        return "capture failed: " + error.description();
    }
    // Each ring read takes at most 16384 floats, and the loops below repeat until a read returns
    // 0.
    std::vector<float> scratch(16384);
    ProbeCount count;
    auto drain = [&] {
        // Only the microphone ring's frames are counted, and they stand for the timeline.
        while (const std::uint32_t read =
                   quorel_ring_read(capture->buffers().micRing(), scratch.data(),
                                    static_cast<std::uint32_t>(scratch.size()))) {
            count.frames += read;
        }
        // The system ring is also read away, but its frames are not counted.
        while (quorel_ring_read(capture->buffers().systemRing(), scratch.data(),
                                static_cast<std::uint32_t>(scratch.size()))) {
        }
        // The kept peak is the largest taken from either track across all drains.
        count.peak = std::max({count.peak, quorel_stats_take_peak(capture->buffers().micStats()),
                               quorel_stats_take_peak(capture->buffers().systemStats())});
    };
    // Drains every 50 ms for about two seconds, so the rings are emptied as they fill.
    const auto end = std::chrono::steady_clock::now() + kCountTime;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        drain();
    }
    // Read before stop, so only callbacks from the counting period are included.
    count.callbacks = quorel_engine_callbacks(capture->buffers().engineStats());
    capture->stop();
    // A last drain collects what arrived between the previous drain and the stop.
    drain();
    // The inputs figure is the microphone device's channels plus the system channels.
    return count.text() + " (inputs " +
           std::to_string(capture->micDeviceChannels() + capture->systemChannels()) + ")";
}

// The voice listener's 16 kHz mono stream of the microphone on PulseAudio: its blocks, samples and
// peak.
std::string pulseVoice(const std::string& micUid, std::chrono::milliseconds duration) {
    // The handler may run on the input's thread. The mutex keeps its updates from overlapping the
    // final read of count.
    std::mutex mutex;
    ProbeCount count;
    VoiceInput::Handlers handlers;
    handlers.samples = [&](std::span<const float> samples, std::uint64_t) {
        std::lock_guard lock(mutex);
        ++count.callbacks;
        count.frames += samples.size();
        for (float sample : samples) count.peak = std::max(count.peak, std::fabs(sample));
    };
    PulseVoiceInput input;
    auto session = input.open(micUid, handlers);
    if (!session) return "voice input failed: " + session.error().message();
    // Samples accumulate through the handler for the whole duration.
    std::this_thread::sleep_for(duration);
    // The session is ended before the count is read.
    session.value().reset();
    std::lock_guard lock(mutex);
    return count.text();
}

}  // namespace

std::vector<std::string> Probe::pulseLabels() {
    return {"1 capture engine (two streams)", "2 mic at 16 kHz mono (voice)",
            "3 capture engine + voice stream"};
}

std::optional<Probe::Choice> Probe::choose(const std::optional<std::string>& micUid,
                                           const DiagnosticDevices& devices) {
    // Tries the given UID first, then the default input's UID, then the first input.
    const InputDevice* mic = micUid ? devices.inputWithUid(*micUid) : nullptr;
    if (!mic && devices.defaultInputUid) mic = devices.inputWithUid(*devices.defaultInputUid);
    if (!mic && !devices.inputs.empty()) mic = &devices.inputs.front();
    // A choice needs both a microphone and a default output.
    if (!mic || !devices.defaultOutput) return std::nullopt;
    return Choice{*mic, *devices.defaultOutput};
}

std::vector<std::string> Probe::labels() {
    return {"1 mic stream alone",
            "2 monitor stream alone",
            "3 mic + monitor, one group",
            "4 mic + monitor, no group",
            "5 mic + monitor, one group, paired",
            "6 mic at 16 kHz mono (voice)",
            "7 paired + voice stream"};
}

std::string Probe::line(const std::string& label, const std::string& measurement) {
    std::string text = label;
    // Shorter labels are padded to 34 characters; longer ones are kept whole, not cut.
    if (text.size() < labelWidth) text.resize(labelWidth, ' ');
    return text + " " + measurement;
}

int Probe::run(const std::optional<std::string>& micUid, const DiagnosticDevices& devices,
               const CaptureSourceFactory& makeCapture, SoundServerKind server, std::ostream& out) {
    const auto choice = choose(micUid, devices);
    if (!choice) {
        out << "probe: no mic or no output device" << std::endl;
        return 2;
    }
    out << "mic: " << choice->mic.name << " [" << choice->mic.uid << "]" << std::endl;
    out << "output: " << choice->output.name << " [" << choice->output.uid << "]" << std::endl;

    // The PulseAudio branch never connects ProbeStreams and prints only the three pulseLabels
    // lines.
    if (server == SoundServerKind::pulseaudio) {
        const auto names = pulseLabels();
        out << line(names[0], engine(*choice, makeCapture)) << std::endl;
        out << line(names[1], pulseVoice(choice->mic.uid, kCountTime)) << std::endl;
        // The voice input runs 2500 ms and starts 250 ms ahead, so it covers the engine's 2000 ms
        // count (250 + 2000 < 2500). Its own count is discarded.
        std::thread voice([&] { (void)pulseVoice(choice->mic.uid, kCountTime + 500ms); });
        std::this_thread::sleep_for(250ms);
        const std::string alongside = engine(*choice, makeCapture);
        // Joined before the result is printed, because the thread refers to `choice`.
        voice.join();
        out << line(names[2], alongside) << std::endl;
        return 0;
    }
    const auto names = labels();
    auto print = [&](std::size_t index, const std::string& measurement) {
        out << line(names[index], measurement) << std::endl;
    };
    // If the connection fails, every label is printed with the connection error, and the exit code
    // is still 0.
    auto streams = ProbeStreams::connect();
    if (!streams) {
        for (std::size_t i = 0; i < names.size(); ++i) print(i, streams.error());
        return 0;
    }
    ProbeStreams& s = *streams.value();
    // The indices here must follow the order of labels().
    print(0, single(s, micStream(*choice)));
    print(1, single(s, monitorStream(*choice)));
    print(2, pair(s, micStream(*choice, 48000, kGroup), monitorStream(*choice, kGroup)));
    print(3, pair(s, micStream(*choice), monitorStream(*choice)));
    print(4, engine(*choice, makeCapture));
    print(5, single(s, micStream(*choice, 16000)));

    // The recorder and the voice listener share the microphone while a meeting is recorded: the
    // engine is counted while a 16 kHz stream of the same microphone runs beside it.
    std::string alongside;
    // Same timing as on PulseAudio: a 16 kHz microphone stream of 2500 ms, started 250 ms before
    // the engine's two-second count.
    std::thread voice([&] { (void)s.measure({micStream(*choice, 16000)}, kCountTime + 500ms); });
    std::this_thread::sleep_for(250ms);
    alongside = engine(*choice, makeCapture);
    voice.join();
    print(6, alongside);
    return 0;
}

}  // namespace quorel
