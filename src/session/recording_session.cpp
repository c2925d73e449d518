#include "session/recording_session.h"

#include <pthread.h>
#include <time.h>

#include <cmath>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log/app_logger.h"
#include "core/recording/capture_status.h"
#include "core/recording/uuid_v7.h"
#include "core/storage/manifest_store.h"
#include "platform/host_clock.h"

namespace quorel {
namespace {

constexpr const char* kLogCategory = "capture";
constexpr const char* kLowDiskWarning = "Less than 2 GB free. Recording stops at 500 MB.";
constexpr const char* kFinalSaveWarning =
    "Could not save the recording details (manifest.json). The audio files are kept.";

// "yyyy-MM-dd HH:mm" in the local time zone.
std::string localMinute(Timestamp date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(date));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::int64_t nanosToMs(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? static_cast<std::int64_t>((later - earlier) / 1'000'000) : 0;
}

bool stoppedByUser(RecordingSession::StopReason reason) {
    return reason == RecordingSession::StopReason::user || reason == RecordingSession::StopReason::meetingEnded;
}

}  // namespace

std::string_view RecordingSession::toString(Source source) {
    switch (source) {
    case Source::manual: return "manual";
    case Source::voice: return "voice";
    case Source::shortcut: return "shortcut";
    case Source::meeting: return "meeting";
    }
    return "manual";
}

std::string_view RecordingSession::toString(StopReason reason) {
    switch (reason) {
    case StopReason::user: return "user";
    case StopReason::meetingEnded: return "meeting_ended";
    case StopReason::systemSleep: return "system_sleep";
    case StopReason::appTerminating: return "app_terminating";
    case StopReason::diskLow: return "disk_low";
    case StopReason::microphoneDisconnected: return "microphone_disconnected";
    case StopReason::captureDeviceLost: return "capture_device_lost";
    case StopReason::outputChanged: return "output_changed";
    case StopReason::sampleRateChanged: return "sample_rate_changed";
    case StopReason::captureError: return "capture_error";
    case StopReason::noAudio: return "no_audio";
    }
    return "capture_error";
}

RecordingSession::StopReason RecordingSession::stopReasonForReport(std::string_view report) {
    if (report == "microphone_disconnected") return StopReason::microphoneDisconnected;
    if (report == "sample_rate_changed") return StopReason::sampleRateChanged;
    if (report == "output_keep_alive_failed") return StopReason::outputChanged;
    return StopReason::captureDeviceLost;
}

// ---- creation ----------------------------------------------------------------------------------

RecordingSession::RecordingSession(Token, OwnerThread& owner, RecordingSessionEnvironment environment)
    : owner_(owner),
      environment_(std::move(environment)),
      settings_(environment_.settings),
      watchdog_(environment_.settings.silenceThresholdSeconds, environment_.settings.silenceFloor) {}

Expected<std::shared_ptr<RecordingSession>, CaptureSetupError> RecordingSession::create(
    const InputDevice& mic, const std::filesystem::path& root, const std::optional<Project>& project,
    Source source, const std::optional<std::string>& meetingApp, OwnerThread& owner,
    RecordingSessionEnvironment environment) {
    auto session = std::make_shared<RecordingSession>(Token{}, owner, std::move(environment));
    session->self_ = session;
    if (auto failure = session->setUp(mic, root, project, source, meetingApp)) {
        AppLogger::shared().error(kLogCategory, "Recording not started: " + failure->description());
        return *failure;
    }
    return session;
}

std::optional<CaptureSetupError> RecordingSession::setUp(const InputDevice& mic, const std::filesystem::path& root,
                                                         const std::optional<Project>& project, Source source,
                                                         const std::optional<std::string>& meetingApp) {
    const Timestamp now = nowTimestamp();
    const std::uint64_t createdNanos = HostClock::nowNanos();
    createdAt_ = Clock::now();
    id_ = UUIDv7::string(now);
    folder_ = root / id_;
    micName_ = mic.name;

    if (environment_.freeSpace) {
        const auto free = environment_.freeSpace(root);
        if (free && *free < settings_.stopBelowBytes) {
            return CaptureSetupError("Not enough disk space to start recording");
        }
    }

    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        return CaptureSetupError("Could not create the recording folder " + folder_.string() + ": " +
                                 error.message());
    }
    folderCreated_ = true;

    try {
        if (!environment_.makeCapture) throw CaptureSetupError("No audio capture is available");
        engine_ = environment_.makeCapture(mic);
        if (!engine_) throw CaptureSetupError("No audio capture is available");
    } catch (const std::exception& failure) {
        discardAfterFailedSetUp();
        return CaptureSetupError(failure.what());
    }
    sampleRate_ = engine_->sampleRate();
    systemChannels_ = engine_->systemChannels();

    const auto makeWriter = [&](Track::Kind kind, int channels) {
        return SegmentedTrackWriter::create(folder_, kind, channels, sampleRate_, settings_.fileSampleRate,
                                            settings_.segmentSeconds, settings_.bitrate, 0, 0, environment_.openFile);
    };
    auto micWriter = makeWriter(Track::Kind::microphone, 1);
    if (!micWriter) {
        discardAfterFailedSetUp();
        return CaptureSetupError("Could not prepare the microphone track: " + micWriter.error().description());
    }
    micWriter_ = std::move(micWriter).value();
    auto systemWriter = makeWriter(Track::Kind::system, static_cast<int>(systemChannels_));
    if (!systemWriter) {
        discardAfterFailedSetUp();
        return CaptureSetupError("Could not prepare the system audio track: " + systemWriter.error().description());
    }
    systemWriter_ = std::move(systemWriter).value();

    const std::string title = meetingApp.value_or("Recording") + " " + localMinute(now);
    std::vector<Track> tracks{
        Track(Track::Kind::microphone, "microphone", micWriter_->format(), sampleRate_, DeviceRef{mic.name, mic.uid}),
        Track(Track::Kind::system, "system", systemWriter_->format(), sampleRate_, std::nullopt),
    };
    RecordingManifest manifest(id_, title, now, MonotonicStart(createdNanos, false, std::nullopt), std::move(tracks),
                               project ? std::optional(project->id) : std::nullopt,
                               project ? std::optional(project->name) : std::nullopt);
    RecordingEvent started;
    started.offsetMs = 0;
    started.type = RecordingEvent::Kind::started;
    started.details = {
        {"microphone", mic.name},
        {"device_sample_rate", std::to_string(static_cast<std::int64_t>(std::trunc(sampleRate_)))},
        {"mic_device_channels", std::to_string(engine_->micDeviceChannels())},
        {"output_device", engine_->outputName()},
        {"source", std::string(toString(source))},
    };
    if (project) started.details["project_id"] = project->id;
    if (meetingApp) started.details["meeting_app"] = *meetingApp;
    manifest.events.push_back(std::move(started));
    manifest_ = std::move(manifest);

    if (auto failure = ManifestStore::write(manifest_, folder_)) {
        discardAfterFailedSetUp();
        return CaptureSetupError("Could not save the recording details: " + *failure);
    }

    const std::weak_ptr<RecordingSession> weak = self_;
    engine_->setReports(
        [weak](const std::string& report) {
            if (auto self = weak.lock()) self->handleFatal(report);
        },
        [weak](const std::string& name) {
            if (auto self = weak.lock()) self->handleOutputChanged(name);
        });

    persistence_ = std::make_unique<SerialQueue>("Quorel manifest");
    control_ = std::make_unique<SerialQueue>("Quorel capture");

    try {
        engine_->start();
    } catch (const std::exception& failure) {
        engine_->stop();
        discardAfterFailedSetUp();
        return CaptureSetupError(failure.what());
    }

    thread_ = std::thread([this] { writerLoop(); });
    pthread_setname_np(thread_.native_handle(), "Quorel writer");
    AppLogger::shared().info(kLogCategory, "Recording " + id_ + " started (" + std::string(toString(source)) +
                                               ", microphone " + micName_ + ", " +
                                               std::to_string(static_cast<std::int64_t>(sampleRate_)) + " Hz)");
    return std::nullopt;
}

void RecordingSession::discardAfterFailedSetUp() {
    if (micWriter_) (void)micWriter_->close();
    if (systemWriter_) (void)systemWriter_->close();
    micWriter_.reset();
    systemWriter_.reset();
    if (folderCreated_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

RecordingSession::~RecordingSession() {
    if (thread_.joinable()) {
        requestStop(StopReason::appTerminating);
        thread_.join();
    }
    control_.reset();
    persistence_.reset();
    engine_.reset();
}

// ---- owner-facing operations -------------------------------------------------------------------

void RecordingSession::post(std::function<void(RecordingSession&)> work) {
    owner_.post([weak = self_, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void RecordingSession::warn(std::string text) {
    AppLogger::shared().warn(kLogCategory, "Recording " + id_ + ": " + text);
    post([text = std::move(text)](RecordingSession& self) {
        if (self.onWarning) self.onWarning(text);
    });
}

void RecordingSession::stop(StopReason reason) { requestStop(reason); }

bool RecordingSession::requestStop(StopReason reason) {
    {
        std::lock_guard lock(lock_);
        if (stopReason_) return false;
        stopReason_ = reason;
        stopRequestedNanos_ = HostClock::nowNanos();
    }
    AppLogger::shared().info(kLogCategory, "Recording " + id_ + " stopping: " + std::string(toString(reason)));
    control_->async([this] {
        engine_->stop();
        {
            std::lock_guard lock(lock_);
            captureStopped_ = true;
        }
        captureStoppedSignal_.notify_all();
    });
    return true;
}

void RecordingSession::autoStop(StopReason reason) {
    if (!requestStop(reason)) return;
    post([reason](RecordingSession& self) {
        if (self.onAutoStop) self.onAutoStop(reason);
    });
}

void RecordingSession::assignProject(const std::optional<Project>& project, Source source) {
    {
        std::lock_guard lock(lock_);
        manifest_.projectId = project ? std::optional(project->id) : std::nullopt;
        manifest_.projectName = project ? std::optional(project->name) : std::nullopt;
        manifestDirty_ = true;
    }
    addEvent(RecordingEvent::Kind::projectAssigned,
             {{"project_id", project ? project->id : std::string()}, {"source", std::string(toString(source))}});
}

RecordingSession::Levels RecordingSession::takeLevels() {
    Levels levels{quorel_stats_take_peak(engine_->buffers().micStats()), quorel_stats_take_peak(engine_->buffers().systemStats())};
    const std::uint64_t callbacks = quorel_engine_callbacks(engine_->buffers().engineStats());
    bool changed = false;
    bool silent = false;
    {
        std::lock_guard lock(lock_);
        const bool before = watchdog_.isSilentWarningActive;
        silent = watchdog_.observe(levels.system, callbacks, meetingOutputActive_, nowTimestamp());
        changed = silent != before;
    }
    if (changed) {
        post([silent](RecordingSession& self) {
            if (self.onSystemAudioSilenceChanged) self.onSystemAudioSilenceChanged(silent);
        });
    }
    return levels;
}

void RecordingSession::setMeetingOutputActive(bool active) {
    std::lock_guard lock(lock_);
    meetingOutputActive_ = active;
}

RecordingManifest RecordingSession::manifest() const {
    std::lock_guard lock(lock_);
    return manifest_;
}

std::optional<RecordingSession::StopReason> RecordingSession::stopReason() const {
    std::lock_guard lock(lock_);
    return stopReason_;
}

// ---- events ------------------------------------------------------------------------------------

void RecordingSession::addEvent(RecordingEvent::Kind kind, Details details, std::optional<std::uint64_t> hostNanos) {
    const std::uint64_t time = hostNanos.value_or(HostClock::nowNanos());
    std::lock_guard lock(lock_);
    RecordingEvent event;
    event.offsetMs = nanosToMs(time, manifest_.monotonicStart.hostTimeNanos);
    event.type = kind;
    event.details = std::move(details);
    manifest_.events.push_back(std::move(event));
    manifestDirty_ = true;
}

void RecordingSession::appendEvent(RecordingEvent event) {
    std::lock_guard lock(lock_);
    manifest_.events.push_back(std::move(event));
    manifestDirty_ = true;
}

RecordingSession::Details RecordingSession::callbackCounts() const {
    return {{"callbacks", std::to_string(quorel_engine_callbacks(engine_->buffers().engineStats()))},
            {"empty_callbacks", std::to_string(quorel_engine_empty_callbacks(engine_->buffers().engineStats()))}};
}

void RecordingSession::handleFatal(const std::string& report) {
    const StopReason reason = stopReasonForReport(report);
    AppLogger::shared().error(kLogCategory, "Recording " + id_ + ": capture reported " + report);
    addEvent(RecordingEvent::Kind::deviceChanged, {{"change", report}});
    autoStop(reason);
}

void RecordingSession::handleOutputChanged(const std::string& name) {
    addEvent(RecordingEvent::Kind::deviceChanged, {{"change", "default_output"}, {"device", name}});
    bool wasSilent = false;
    {
        std::lock_guard lock(lock_);
        wasSilent = watchdog_.reset();
    }
    if (wasSilent) {
        post([](RecordingSession& self) {
            if (self.onSystemAudioSilenceChanged) self.onSystemAudioSilenceChanged(false);
        });
    }
}

// ---- the writer thread -------------------------------------------------------------------------

void RecordingSession::writerLoop() {
    std::vector<float> micBuffer(settings_.chunkFrames);
    std::vector<float> systemBuffer(static_cast<std::size_t>(settings_.chunkFrames) * systemChannels_);
    bool writeFailed = false;
    for (;;) {
        bool stopped = false;
        {
            std::lock_guard lock(lock_);
            stopped = captureStopped_;
        }
        if (!writeFailed) {
            if (auto failure = drain(micBuffer.data(), systemBuffer.data())) {
                writeFailed = true;
                const std::string text = failure->description();
                AppLogger::shared().error(kLogCategory, "Recording " + id_ + ": segment write failed: " + text);
                addEvent(RecordingEvent::Kind::captureError, {{"reason", "write_failed"}, {"error", text}});
                autoStop(StopReason::captureError);
            }
        }
        housekeeping(stopped);
        if (stopped) break;
        std::unique_lock lock(lock_);
        captureStoppedSignal_.wait_for(lock, settings_.writerInterval, [&] { return captureStopped_; });
    }
    StopReason reason = StopReason::captureError;
    {
        std::lock_guard lock(lock_);
        if (stopReason_) reason = *stopReason_;
    }
    finish(reason);
}

std::optional<WriterFailure> RecordingSession::drain(float* micBuffer, float* systemBuffer) {
    const std::uint32_t micRequest = settings_.chunkFrames;
    const std::uint32_t systemRequest = settings_.chunkFrames * systemChannels_;
    std::optional<WriterFailure> failure;
    for (;;) {
        const std::uint32_t m = quorel_ring_read(engine_->buffers().micRing(), micBuffer, micRequest);
        const std::uint32_t s = quorel_ring_read(engine_->buffers().systemRing(), systemBuffer, systemRequest);
        failure = micWriter_->write(micBuffer, m);
        if (!failure) failure = systemWriter_->write(systemBuffer, s);
        if (failure || (m < micRequest && s < systemRequest)) break;
    }
    collectSegments(false);
    return failure;
}

void RecordingSession::collectSegments(bool final) {
    auto micSegments = micWriter_->takeFinished();
    auto systemSegments = systemWriter_->takeFinished();
    if (micSegments.empty() && systemSegments.empty()) return;
    {
        std::lock_guard lock(lock_);
        for (auto& segment : micSegments) manifest_.tracks[0].segments.push_back(std::move(segment));
        for (auto& segment : systemSegments) manifest_.tracks[1].segments.push_back(std::move(segment));
        manifestDirty_ = true;
    }
    if (!final) persistAsync(true);
}

void RecordingSession::housekeeping(bool force) {
    const auto now = Clock::now();
    if (!force && lastHousekeeping_ && now - *lastHousekeeping_ < settings_.housekeepingInterval) return;
    lastHousekeeping_ = now;

    const std::uint64_t firstFrame = quorel_engine_first_frame_nanos(engine_->buffers().engineStats());
    if (!firstFrameRecorded_ && firstFrame != 0) {
        firstFrameRecorded_ = true;
        std::lock_guard lock(lock_);
        const std::uint64_t previous = manifest_.monotonicStart.hostTimeNanos;
        manifest_.monotonicStart = MonotonicStart(firstFrame, true, nanosToMs(firstFrame, previous));
        manifestDirty_ = true;
    }

    bool stopping = false;
    {
        std::lock_guard lock(lock_);
        stopping = stopReason_.has_value();
    }
    if (!stopping) {
        if (!firstFrameRecorded_ && !noAudioReported_ && now - createdAt_ >= settings_.noAudioTimeout) {
            noAudioReported_ = true;
            Details details = callbackCounts();
            details["reason"] = "no_audio_from_device";
            details["waited_ms"] = std::to_string(settings_.noAudioTimeout.count());
            addEvent(RecordingEvent::Kind::captureError, std::move(details));
            warn(micName_ +
                 " delivered no audio. Check that it is connected and in use (headsets: switched on and worn), "
                 "or choose another microphone.");
            autoStop(StopReason::noAudio);
        }
        drainRealtimeEvents(force);
        if (!lastDiskCheck_ || now - *lastDiskCheck_ >= settings_.diskCheckInterval) {
            lastDiskCheck_ = now;
            const auto free = environment_.freeSpace ? environment_.freeSpace(folder_) : std::nullopt;
            if (free && *free < settings_.stopBelowBytes) {
                addEvent(RecordingEvent::Kind::captureError, {{"reason", "disk_low"}, {"free_bytes", std::to_string(*free)}});
                autoStop(StopReason::diskLow);
            } else if (free && *free < settings_.warnBelowBytes && !diskWarned_) {
                diskWarned_ = true;
                warn(kLowDiskWarning);
            }
        }
    } else {
        drainRealtimeEvents(force);
    }

    if (!force && (!lastManifestFlush_ || now - *lastManifestFlush_ >= settings_.manifestSaveInterval)) {
        lastManifestFlush_ = now;
        persistAsync(false);
    }
}

void RecordingSession::drainRealtimeEvents(bool final) {
    quorel_event event{};
    while (quorel_event_queue_pop(engine_->buffers().events(), &event)) {
        if (auto complete = realtimeEvents_.add(event)) {
            appendEvent(RealtimeEventMerger::toRecordingEvent(*complete, sampleRate_));
        }
    }
    const std::uint64_t firstFrame = quorel_engine_first_frame_nanos(engine_->buffers().engineStats());
    const std::int64_t audioMs = firstFrame != 0 ? nanosToMs(HostClock::nowNanos(), firstFrame) : 0;
    if (auto due = realtimeEvents_.takeDue(final, audioMs, sampleRate_, settings_.eventSettleTime.count())) {
        appendEvent(RealtimeEventMerger::toRecordingEvent(*due, sampleRate_));
    }
    const std::uint64_t lost = quorel_event_queue_lost(engine_->buffers().events());
    if (lost != seenLostEvents_) {
        addEvent(RecordingEvent::Kind::captureError,
                 {{"reason", "event_queue_full"}, {"lost_events", std::to_string(lost - seenLostEvents_)}});
        seenLostEvents_ = lost;
    }
}

// ---- saving ------------------------------------------------------------------------------------

void RecordingSession::persistAsync(bool notifySegments) {
    {
        std::lock_guard lock(lock_);
        if (notifySegments) pendingSegmentNotify_ = true;
        if (persistInFlight_) return;
        if (!manifestDirty_ && !pendingSegmentNotify_) return;
        persistInFlight_ = true;
    }
    persistence_->async([this] { persistLoop(); });
}

void RecordingSession::persistLoop() {
    for (;;) {
        bool notify = false;
        std::optional<RecordingManifest> copy;
        {
            std::lock_guard lock(lock_);
            notify = pendingSegmentNotify_;
            pendingSegmentNotify_ = false;
            if (!manifestDirty_ && !notify) {
                persistInFlight_ = false;
                return;
            }
            if (manifestDirty_) {
                copy = manifest_;
                manifestDirty_ = false;
            }
        }
        if (copy) {
            if (auto failure = ManifestStore::write(*copy, folder_)) {
                AppLogger::shared().warn(kLogCategory, "Recording " + id_ + ": manifest save failed: " + *failure);
                std::lock_guard lock(lock_);
                manifestDirty_ = true;
                if (notify) pendingSegmentNotify_ = true;
                persistInFlight_ = false;
                return;
            }
        }
        if (notify) {
            post([](RecordingSession& self) {
                if (self.onSegmentsFinished) self.onSegmentsFinished();
            });
        }
    }
}

void RecordingSession::saveFinal() {
    RecordingManifest copy;
    {
        std::lock_guard lock(lock_);
        if (!manifestDirty_) return;
        copy = manifest_;
        manifestDirty_ = false;
    }
    std::optional<std::string> failure;
    for (int attempt = 1; attempt <= settings_.finalSaveAttempts; ++attempt) {
        failure = ManifestStore::write(copy, folder_);
        if (!failure) return;
        AppLogger::shared().error(kLogCategory, "Recording " + id_ + ": final manifest save failed: " + *failure);
        if (attempt < settings_.finalSaveAttempts) std::this_thread::sleep_for(settings_.finalSaveBackoff * attempt);
    }
    {
        std::lock_guard lock(lock_);
        manifestDirty_ = true;
    }
    warn(kFinalSaveWarning);
}

// ---- the end -----------------------------------------------------------------------------------

void RecordingSession::finish(StopReason reason) {
    std::optional<std::string> closeError;
    if (auto failure = micWriter_->close()) closeError = failure->description();
    if (auto failure = systemWriter_->close()) closeError = failure->description();
    if (closeError) addEvent(RecordingEvent::Kind::captureError, {{"reason", "close_failed"}, {"error", *closeError}});
    collectSegments(true);
    const std::int64_t durationMs = micWriter_->durationMs();

    std::optional<std::uint64_t> requested;
    {
        std::lock_guard lock(lock_);
        requested = stopRequestedNanos_;
    }
    Details stopped = callbackCounts();
    stopped["reason"] = std::string(toString(reason));
    addEvent(RecordingEvent::Kind::stopped, std::move(stopped), requested);

    bool anySegment = false;
    {
        std::lock_guard lock(lock_);
        manifest_.endedAt = nowTimestamp();
        manifest_.durationMs = durationMs;
        manifest_.captureStatus =
            finalCaptureStatus(stoppedByUser(reason), closeError.has_value(), durationMs, manifest_.events);
        if (manifest_.tracks.size() == 2) {
            manifest_.tracks[0].frames = micWriter_->fileFramesEstimate();
            manifest_.tracks[1].frames = systemWriter_->fileFramesEstimate();
        }
        manifestDirty_ = true;
        for (const auto& track : manifest_.tracks) anySegment = anySegment || !track.segments.empty();
    }

    if (!stoppedByUser(reason) && !anySegment) {
        {
            std::lock_guard lock(lock_);
            manifestDirty_ = false;
            pendingSegmentNotify_ = false;
        }
        persistence_->sync([] {});
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        if (!error) folderRemoved_ = true;
        AppLogger::shared().info(kLogCategory, "Recording " + id_ + " ended without audio (" +
                                                   std::string(toString(reason)) + ")" +
                                                   (error ? ", its folder could not be removed: " + error.message()
                                                          : ", its folder was removed"));
    } else {
        persistence_->sync([this] { saveFinal(); });
        AppLogger::shared().info(kLogCategory, "Recording " + id_ + " finished (" + std::string(toString(reason)) +
                                                   ", " + std::to_string(durationMs) + " ms)");
    }

    RecordingManifest finished = manifest();
    post([finished = std::move(finished)](RecordingSession& self) {
        if (self.onFinished) self.onFinished(finished);
    });
}

}  // namespace quorel
