/*
 * Runs one recording from set-up to end. create builds the folder, capture engine, track files,
 * first manifest and writer loop, then starts capture and the writer. Work for the owner goes
 * through post, which holds a weak reference, so callbacks for a destroyed session are dropped.
 * Stopping happens once: requestStop records the first reason and, on the control queue, stops the
 * engine and tells the writer. The writer's ending then runs finish, which saves the final
 * manifest or deletes a recording that has no audio.
 */
#include "session/recording_session.h"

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
#include "core/storage/private_files.h"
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
    // The formatted minute is 16 characters, which fits the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::int64_t nanosToMs(std::uint64_t later, std::uint64_t earlier) {
    // Clamps to 0 unless the later time is after the earlier one, and truncates to whole
    // milliseconds.
    return later > earlier ? static_cast<std::int64_t>((later - earlier) / 1'000'000) : 0;
}

// A stop the user asked for, directly or by ending the meeting.
bool stoppedByUser(RecordingSession::StopReason reason) {
    return reason == RecordingSession::StopReason::user ||
           reason == RecordingSession::StopReason::meetingEnded;
}

}  // namespace

std::string_view RecordingSession::toString(Source source) {
    switch (source) {
        case Source::manual:
            return "manual";
        case Source::voice:
            return "voice";
        case Source::shortcut:
            return "shortcut";
        case Source::meeting:
            return "meeting";
    }
    // Reached only for a value outside the enumerators.
    return "manual";
}

std::string_view RecordingSession::toString(StopReason reason) {
    switch (reason) {
        case StopReason::user:
            return "user";
        case StopReason::meetingEnded:
            return "meeting_ended";
        case StopReason::systemSleep:
            return "system_sleep";
        case StopReason::appTerminating:
            return "app_terminating";
        case StopReason::diskLow:
            return "disk_low";
        case StopReason::microphoneDisconnected:
            return "microphone_disconnected";
        case StopReason::captureDeviceLost:
            return "capture_device_lost";
        case StopReason::outputChanged:
            return "output_changed";
        case StopReason::sampleRateChanged:
            return "sample_rate_changed";
        case StopReason::captureError:
            return "capture_error";
        case StopReason::noAudio:
            return "no_audio";
    }
    return "capture_error";
}

RecordingSession::StopReason RecordingSession::stopReasonForReport(std::string_view report) {
    if (report == "microphone_disconnected") return StopReason::microphoneDisconnected;
    if (report == "sample_rate_changed") return StopReason::sampleRateChanged;
    if (report == "output_keep_alive_failed") return StopReason::outputChanged;
    // Any other report, including unknown text, counts as a lost capture device.
    return StopReason::captureDeviceLost;
}

// ---- creation ----------------------------------------------------------------------------------

RecordingSession::RecordingSession(Token, OwnerThread& owner,
                                   RecordingSessionEnvironment environment)
    : owner_(owner),
      environment_(std::move(environment)),
      settings_(environment_.settings),
      watchdog_(environment_.settings.silenceThresholdSeconds, environment_.settings.silenceFloor) {
}

Expected<std::shared_ptr<RecordingSession>, CaptureSetupError> RecordingSession::create(
    const InputDevice& mic, const std::filesystem::path& root,
    const std::optional<Project>& project, Source source,
    const std::optional<std::string>& meetingApp, OwnerThread& owner,
    RecordingSessionEnvironment environment) {
    // The shared pointer exists before set-up so that self_ can give the report callbacks and post
    // a weak reference.
    auto session = std::make_shared<RecordingSession>(Token{}, owner, std::move(environment));
    session->self_ = session;
    // When set-up fails, the session is released on return; setUp has already undone what it
    // built.
    if (auto failure = session->setUp(mic, root, project, source, meetingApp)) {
        AppLogger::shared().error(kLogCategory, "Recording not started: " + failure->description());
        return *failure;
    }
    return session;
}

std::optional<CaptureSetupError> RecordingSession::setUp(
    const InputDevice& mic, const std::filesystem::path& root,
    const std::optional<Project>& project, Source source,
    const std::optional<std::string>& meetingApp) {
    const Timestamp now = nowTimestamp();
    const std::uint64_t createdNanos = HostClock::nowNanos();
    // checks_ is created first, so the no-audio timeout counts from this moment.
    checks_.emplace(settings_, HousekeepingChecks::Clock::now());
    id_ = UUIDv7::string(now);
    folder_ = root / id_;
    micName_ = mic.name;

    // The start is refused only when the root's free space is known and already below the stop
    // limit; unknown space does not block it.
    if (environment_.freeSpace) {
        const auto free = environment_.freeSpace(root);
        if (free && *free < settings_.stopBelowBytes) {
            return CaptureSetupError("Not enough disk space to start recording");
        }
    }

    const std::error_code error = PrivateFiles::createFolders(folder_);
    if (error) {
        return CaptureSetupError("Could not create the recording folder " + folder_.string() +
                                 ": " + error.message());
    }
    // From here on, each failure removes this folder through discardAfterFailedSetUp.
    folderCreated_ = true;

    try {
        // A missing factory and a factory that returns null both become the same error through the
        // catch below.
        if (!environment_.makeCapture) throw CaptureSetupError("No audio capture is available");
        engine_ = environment_.makeCapture(mic);
        if (!engine_) throw CaptureSetupError("No audio capture is available");
    } catch (const std::exception& failure) {
        discardAfterFailedSetUp();
        return CaptureSetupError(failure.what());
    }
    sampleRate_ = engine_->sampleRate();
    systemChannels_ = engine_->systemChannels();

    auto tracks = RecordingTracks::create(folder_, sampleRate_, systemChannels_, settings_,
                                          environment_.openFile);
    if (!tracks) {
        discardAfterFailedSetUp();
        // The error names the track whose file could not be prepared; any other kind is reported
        // as the system track.
        const bool microphone = tracks.error().track == Track::Kind::microphone;
        return CaptureSetupError(std::string(microphone
                                                 ? "Could not prepare the microphone track: "
                                                 : "Could not prepare the system audio track: ") +
                                 tracks.error().failure.description());
    }
    tracks_.emplace(std::move(tracks).value());

    // The title is the meeting app's name or "Recording", a space, and the local minute.
    const std::string title = meetingApp.value_or("Recording") + " " + localMinute(now);
    std::vector<Track> trackList{
        Track(Track::Kind::microphone, "microphone", tracks_->microphone().format(), sampleRate_,
              DeviceRef{mic.name, mic.uid}),
        Track(Track::Kind::system, "system", tracks_->system().format(), sampleRate_, std::nullopt),
    };
    // The monotonic start is the creation time and not yet anchored; housekeeping later replaces
    // it with the first frame's time.
    RecordingManifest manifest(id_, title, now, MonotonicStart(createdNanos, false, std::nullopt),
                               std::move(trackList),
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

    // The manifest is written before capture starts, so the folder holds one from the beginning;
    // LiveManifest takes it as already on disk.
    if (auto failure = ManifestStore::write(manifest, folder_)) {
        discardAfterFailedSetUp();
        return CaptureSetupError("Could not save the recording details: " + *failure);
    }
    // Segment announcements come on the save thread and reach the owner through post.
    manifest_ = std::make_unique<LiveManifest>(std::move(manifest), folder_, id_, [this] {
        post([](RecordingSession& self) {
            if (self.onSegmentsFinished) self.onSegmentsFinished();
        });
    });
    writer_ = std::make_unique<WriterLoop>(
        engine_->buffers(), *tracks_, *manifest_, sampleRate_, settings_,
        WriterLoop::Handlers{
            [this](const WriterFailure& failure) { handleWriteFailed(failure); },
            [this](bool final) { housekeeping(final); },
            [this](const WriterLoop::Ending& ending) { finish(ending); },
        });

    const std::weak_ptr<RecordingSession> weak = self_;
    // The reports hold only the weak reference, so a report that comes while the session is being
    // destroyed does nothing.
    engine_->setReports(
        [weak](const std::string& report) {
            if (auto self = weak.lock()) self->handleFatal(report);
        },
        [weak](const std::string& name) {
            if (auto self = weak.lock()) self->handleOutputChanged(name);
        });

    // The control queue must exist before the engine starts, because a fatal report leads to
    // requestStop, which queues work on control_.
    control_ = std::make_unique<SerialQueue>("Quorel capture");

    try {
        engine_->start();
    } catch (const std::exception& failure) {
        // The engine is stopped even though start threw, and then set-up is undone.
        engine_->stop();
        discardAfterFailedSetUp();
        return CaptureSetupError(failure.what());
    }

    writer_->start();
    AppLogger::shared().info(kLogCategory,
                             "Recording " + id_ + " started (" + std::string(toString(source)) +
                                 ", microphone " + micName_ + ", " +
                                 std::to_string(static_cast<std::int64_t>(sampleRate_)) + " Hz)");
    return std::nullopt;
}

void RecordingSession::discardAfterFailedSetUp() {
    // Close results are ignored, because the folder with these files is removed below.
    if (tracks_) {
        (void)tracks_->microphone().close();
        (void)tracks_->system().close();
    }
    writer_.reset();
    manifest_.reset();
    tracks_.reset();
    if (folderCreated_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

RecordingSession::~RecordingSession() {
    // A session destroyed while recording is stopped as appTerminating, and the destructor waits
    // for the writer thread.
    if (writer_ && writer_->running()) {
        requestStop(StopReason::appTerminating);
        writer_->join();
    }
    // The control queue goes first, so a queued stop task finishes while writer_ and engine_ still
    // exist; the engine is released last.
    control_.reset();
    writer_.reset();
    manifest_.reset();
    engine_.reset();
}

// ---- owner-facing operations -------------------------------------------------------------------

void RecordingSession::post(std::function<void(RecordingSession&)> work) {
    // The work runs on the owner thread only if the session still exists by then.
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

void RecordingSession::stop(StopReason reason) {
    requestStop(reason);
}

bool RecordingSession::requestStop(StopReason reason) {
    {
        std::lock_guard lock(lock_);
        // Only the first stop counts; later calls return false and change nothing, so autoStop
        // tells the owner at most once.
        if (stopReason_) return false;
        stopReason_ = reason;
        stopRequestedNanos_ = HostClock::nowNanos();
    }
    AppLogger::shared().info(kLogCategory,
                             "Recording " + id_ + " stopping: " + std::string(toString(reason)));
    // Stopping the engine and notifying the writer run on the control queue, in that order, not on
    // the caller's thread.
    control_->async([this] {
        engine_->stop();
        writer_->captureStopped();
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
    manifest_->update([&](RecordingManifest& manifest) {
        manifest.projectId = project ? std::optional(project->id) : std::nullopt;
        manifest.projectName = project ? std::optional(project->name) : std::nullopt;
    });
    // Removing the project records an empty project_id.
    manifest_->addEvent(RecordingEvent::Kind::projectAssigned,
                        {{"project_id", project ? project->id : std::string()},
                         {"source", std::string(toString(source))}});
}

RecordingSession::Levels RecordingSession::takeLevels() {
    // Taking a peak resets it, so each call reports the loudest sample since the previous call.
    Levels levels{quorel_stats_take_peak(engine_->buffers().micStats()),
                  quorel_stats_take_peak(engine_->buffers().systemStats())};
    const std::uint64_t callbacks = quorel_engine_callbacks(engine_->buffers().engineStats());
    bool changed = false;
    bool silent = false;
    {
        std::lock_guard lock(lock_);
        // lock_ also guards the watchdog, which handleOutputChanged resets.
        const bool before = watchdog_.isSilentWarningActive;
        silent = watchdog_.observe(levels.system, callbacks, meetingOutputActive_, nowTimestamp());
        // Only a change of the silence state is posted, not every reading.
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

std::uint64_t RecordingSession::firstFrameNanos() const {
    return quorel_engine_first_frame_nanos(engine_->buffers().engineStats());
}

RecordingManifest RecordingSession::manifest() const {
    return manifest_->snapshot();
}

std::optional<RecordingSession::StopReason> RecordingSession::stopReason() const {
    std::lock_guard lock(lock_);
    return stopReason_;
}

// ---- events ------------------------------------------------------------------------------------

RecordingSession::Details RecordingSession::callbackCounts() const {
    return {
        {"callbacks", std::to_string(quorel_engine_callbacks(engine_->buffers().engineStats()))},
        {"empty_callbacks",
         std::to_string(quorel_engine_empty_callbacks(engine_->buffers().engineStats()))}};
}

void RecordingSession::handleFatal(const std::string& report) {
    const StopReason reason = stopReasonForReport(report);
    AppLogger::shared().error(kLogCategory, "Recording " + id_ + ": capture reported " + report);
    // The event is added before the stop, so it comes before the stopped event that finish adds.
    manifest_->addEvent(RecordingEvent::Kind::deviceChanged, {{"change", report}});
    autoStop(reason);
}

void RecordingSession::handleOutputChanged(const std::string& name) {
    manifest_->addEvent(RecordingEvent::Kind::deviceChanged,
                        {{"change", "default_output"}, {"device", name}});
    bool wasSilent = false;
    {
        std::lock_guard lock(lock_);
        // A new output restarts the silence watch, and a warning that was showing is cleared for
        // the owner.
        wasSilent = watchdog_.reset();
    }
    if (wasSilent) {
        post([](RecordingSession& self) {
            if (self.onSystemAudioSilenceChanged) self.onSystemAudioSilenceChanged(false);
        });
    }
}

// ---- the writer thread -------------------------------------------------------------------------

void RecordingSession::handleWriteFailed(const WriterFailure& failure) {
    const std::string text = failure.description();
    AppLogger::shared().error(kLogCategory, "Recording " + id_ + ": segment write failed: " + text);
    manifest_->addEvent(RecordingEvent::Kind::captureError,
                        {{"reason", "write_failed"}, {"error", text}});
    autoStop(StopReason::captureError);
}

void RecordingSession::housekeeping(bool final) {
    const CaptureBuffers& buffers = engine_->buffers();
    // `stopping` comes from stopReason_, so a requested stop suppresses the no-audio report and
    // the disk check.
    const auto round = checks_->next(HousekeepingChecks::Clock::now(), final,
                                     quorel_engine_first_frame_nanos(buffers.engineStats()),
                                     stopReason().has_value());
    if (!round) return;

    if (const auto anchor = round->anchorNanos) {
        // The anchor replaces the creation time and keeps the delay in milliseconds: created at
        // 1'000'000'000 ns with a first frame at 1'250'000'000 ns gives 250.
        manifest_->update([&](RecordingManifest& manifest) {
            const std::uint64_t previous = manifest.monotonicStart.hostTimeNanos;
            manifest.monotonicStart = MonotonicStart(*anchor, true, nanosToMs(*anchor, previous));
        });
    }
    if (round->noAudio) {
        Details details = callbackCounts();
        details["reason"] = "no_audio_from_device";
        details["waited_ms"] = std::to_string(settings_.noAudioTimeout.count());
        manifest_->addEvent(RecordingEvent::Kind::captureError, std::move(details));
        warn(micName_ +
             " delivered no audio. Check that it is connected and in use (headsets: switched on "
             "and worn), or choose another microphone.");
        autoStop(StopReason::noAudio);
    }
    // Real-time events are merged in every round, between the no-audio report and the disk check.
    writer_->mergeRealtimeEvents(final);
    if (round->checkDiskSpace) {
        const auto free = environment_.freeSpace ? environment_.freeSpace(folder_) : std::nullopt;
        switch (checks_->judgeFreeSpace(free)) {
            case HousekeepingChecks::DiskSpace::stop:
                manifest_->addEvent(
                    RecordingEvent::Kind::captureError,
                    {{"reason", "disk_low"}, {"free_bytes", std::to_string(*free)}});
                autoStop(StopReason::diskLow);
                break;
            case HousekeepingChecks::DiskSpace::warn:
                warn(kLowDiskWarning);
                break;
            case HousekeepingChecks::DiskSpace::enough:
                break;
        }
    }
    // This periodic save asks for no segment announcement.
    if (round->saveManifest) manifest_->saveInBackground(false);
}

// ---- the end -----------------------------------------------------------------------------------

void RecordingSession::finish(const WriterLoop::Ending& ending) {
    // Without a recorded reason, the ending counts as a capture error.
    StopReason reason = StopReason::captureError;
    std::optional<std::uint64_t> requested;
    {
        std::lock_guard lock(lock_);
        if (stopReason_) reason = *stopReason_;
        requested = stopRequestedNanos_;
    }
    if (ending.closeError) {
        manifest_->addEvent(RecordingEvent::Kind::captureError,
                            {{"reason", "close_failed"}, {"error", *ending.closeError}});
    }
    Details stopped = callbackCounts();
    stopped["reason"] = std::string(toString(reason));
    // The stopped event is timed at the stop request when one was made; otherwise it takes the
    // current time.
    manifest_->addEvent(RecordingEvent::Kind::stopped, std::move(stopped), requested);

    bool anySegment = false;
    manifest_->update([&](RecordingManifest& manifest) {
        manifest.endedAt = nowTimestamp();
        manifest.durationMs = ending.durationMs;
        manifest.captureStatus =
            finalCaptureStatus(stoppedByUser(reason), ending.closeError.has_value(),
                               ending.durationMs, manifest.events);
        // Frame counts are set only when there are exactly two tracks, microphone first as set-up
        // lists them.
        if (manifest.tracks.size() == 2) {
            manifest.tracks[0].frames = ending.microphoneFrames;
            manifest.tracks[1].frames = ending.systemFrames;
        }
        for (const auto& track : manifest.tracks) {
            anySegment = anySegment || !track.segments.empty();
        }
    });

    // The discard rule: a recording that got no audio because of a failure is deleted.
    if (!stoppedByUser(reason) && !anySegment) {
        manifest_->abandonSaves();
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        // folderRemoved_ is set only when the removal reported no error.
        if (!error) folderRemoved_ = true;
        AppLogger::shared().info(
            kLogCategory, "Recording " + id_ + " ended without audio (" +
                              std::string(toString(reason)) + ")" +
                              (error ? ", its folder could not be removed: " + error.message()
                                     : ", its folder was removed"));
    } else {
        // saveFinal waits for started background saves and then retries; if every try fails, the
        // owner is only warned and the audio stays.
        if (!manifest_->saveFinal(settings_.finalSaveAttempts, settings_.finalSaveBackoff)) {
            warn(kFinalSaveWarning);
        }
        AppLogger::shared().info(kLogCategory, "Recording " + id_ + " finished (" +
                                                   std::string(toString(reason)) + ", " +
                                                   std::to_string(ending.durationMs) + " ms)");
    }

    // The owner gets a snapshot taken after the final save or the removal, so it shows the end
    // state.
    RecordingManifest finished = manifest();
    post([finished = std::move(finished)](RecordingSession& self) {
        if (self.onFinished) self.onFinished(finished);
    });
}

}  // namespace quorel
