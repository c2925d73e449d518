// The design-time copies of the controller: fixed sample values for each named preview state,
// used by the snapshot mode and the interface's tests. The controllers run on preview services
// (preview_services.h); no system service is created or called.

#include <array>
#include <chrono>

#include "controller/app_state.h"
#include "controller/preview_services.h"
#include "controller/preview_upload_worker.h"
#include "core/util/owner_thread.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

// Builds design-time controllers from fixed sample data. The preview constructor creates preview
// services that fit the chosen state, makes the controllers and fills in shared samples: two
// microphones, three recent recordings, a passing audio check and automatic detection. The switch
// then overrides those samples for each state. allPreviewStates() and previewName() list the seven
// states and their names, and every sample time counts back from one fixed moment.
const DetectedMeeting kPreviewZoom{"zoom", "Zoom", "zoom", DetectedMeeting::Kind::nativeApp};
// The noMicrophone state replaces this list with an empty one.
const std::vector<InputDevice> kPreviewMicrophones = {
    {41, "alsa_input.usb-headset", "USB Headset Microphone", 1},
    {42, "alsa_input.pci-analog-stereo", "Built-in Audio Analog Stereo", 2}};

const char* const kPreviewFolder = "/tmp/quorel-preview";
// This id is shared by the first preview upload and the uploading state's recording. It is passed
// to the preview workers as the one being sent, and the constructor waits until the archive
// reports it.
const char* const kPreviewSending = "20260302-1400-f7a8";

std::vector<PreviewUpload> previewUploads() {
    return {{kPreviewSending, "Team stand-up", {3, 8, 0, 0, std::nullopt, false}},
            {"20260302-1420-b9c0", "Customer call", {0, 6, 0, 0, std::nullopt, false}}};
}

std::vector<Project> previewProjects() {
    return {{"p-alfa", "Alfa", {}, std::nullopt},
            {"p-beta", "Beta redesign", {}, std::nullopt},
            {"p-gama", "Gama research", {}, std::nullopt}};
}

// For 90 minutes before, this gives 13:00, and for 1320 it gives 16:30 the day before, matching
// the times in the sample recording ids.
Timestamp previewDate(int minutesBefore) {
    // A fixed moment so that every snapshot looks the same: 2026-03-02 14:30 UTC.
    const auto base = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 14h + 30min;
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        base - std::chrono::minutes(minutesBefore));
}

RecentRecording previewRecording(std::string id, std::string title, int minutesBefore,
                                 std::int64_t seconds, std::optional<UploadSummary> summary,
                                 std::optional<std::string> project) {
    RecentRecording recording;
    recording.id = std::move(id);
    recording.title = std::move(title);
    recording.startedAt = previewDate(minutesBefore);
    recording.durationMs = seconds * 1000;
    recording.projectName = std::move(project);
    recording.folder = std::string(kPreviewFolder) + "/" + recording.id;
    // The duration is counted in thirty-second blocks, rounded up, then doubled. 1834 seconds
    // gives (1834 + 29) / 30 = 62 blocks, so 124 segments; 85 seconds gives 3 blocks, so 6.
    recording.segmentCount = static_cast<int>((seconds + 29) / 30) * 2;
    recording.localAudioPresent = true;
    recording.uploadSummary = std::move(summary);
    return recording;
}

}  // namespace

// The list is built once, on the first call, and holds each of the seven states that previewName()
// handles.
const std::vector<PreviewState>& allPreviewStates() {
    static const std::vector<PreviewState> states = {PreviewState::idle,
                                                     PreviewState::setupNeeded,
                                                     PreviewState::recordingMeeting,
                                                     PreviewState::silentSystemWarning,
                                                     PreviewState::meetingDetected,
                                                     PreviewState::uploading,
                                                     PreviewState::noMicrophone};
    return states;
}

std::string_view previewName(PreviewState state) {
    switch (state) {
        case PreviewState::idle:
            return "idle";
        case PreviewState::setupNeeded:
            return "setupNeeded";
        case PreviewState::recordingMeeting:
            return "recordingMeeting";
        case PreviewState::silentSystemWarning:
            return "silentSystemWarning";
        case PreviewState::meetingDetected:
            return "meetingDetected";
        case PreviewState::uploading:
            return "uploading";
        case PreviewState::noMicrophone:
            return "noMicrophone";
    }
    // This line is reached only for a value outside the listed enumerators.
    return "idle";
}

// self_ holds this in a shared pointer so that callbacks can keep weak pointers to it and skip
// their work once the controller is gone.
AppState::AppState(MainLoop& loop, PreviewState state)
    : services_(previewServices(
          loop,
          PreviewServiceOptions{state == PreviewState::noMicrophone ? std::vector<InputDevice>{}
                                                                    : kPreviewMicrophones,
                                state != PreviewState::setupNeeded, previewProjects()})),
      loop_(loop),
      self_(std::make_shared<AppState*>(this)) {
    activityGuard_ = std::make_unique<ActivityGuard>(NoActivityAssertions::shared());
    launchAtLoginStatus_ = LaunchAtLogin::Status::enabled;
    // The uploads' reports are applied where this constructor pumps them, so that the copy is
    // complete when it returns.
    const auto uploadReports = std::make_shared<PumpedOwnerThread>();
    if (state == PreviewState::uploading) {
        services_.makeUploadWorker = previewUploadWorkers(previewUploads(), kPreviewSending);
        services_.uploadOwner = uploadReports;
    }
    // This call comes before every controller call below, since voice_, archive_, microphones_,
    // recording_, meetings_ and preferences_ are all used after it.
    makeControllers();
    // The speech models' figures of a slow machine.
    voice_->showSpeeds({{VoiceModel::turbo, 5700}, {VoiceModel::small, 1400}});
    connectArchive();
    microphones_->refreshDevices(false);
    // The audio check passes at once.
    sampleSelfTest_ = SelfTestState::passed(true, true);

    // These defaults are shared by every state, and the switch below overrides them per state.
    preferences_->sample().meetingDetectionMode = MeetingDetectionMode::automatic;
    preferences_->sample().showRecordingHUD = true;

    const UploadSummary uploaded{4, 4, 0, 0, std::nullopt, true};
    recentRecordings_ = {
        previewRecording("20260302-1300-a1b2", "Zoom meeting", 90, 1834, uploaded, "Alfa"),
        previewRecording("20260302-1015-c3d4", "Design review", 255, 2712, uploaded, std::nullopt),
        previewRecording("20260301-1630-e5f6", "Weekly sync", 1320, 1205, std::nullopt,
                         std::nullopt),
    };
    // The count matches the three sample recordings. The setupNeeded and uploading states change
    // the list but not this count.
    storageStats_.recordingCount = 3;

    switch (state) {
        case PreviewState::idle:
            break;
        case PreviewState::setupNeeded:
            preferences_->sample().meetingDetectionMode = MeetingDetectionMode::prompt;
            recentRecordings_.clear();
            break;
        case PreviewState::recordingMeeting:
        case PreviewState::silentSystemWarning: {
            RecordingControl::Sample sample;
            sample.phase = Phase::recording;
            // The recording state shows 754.2 seconds with both levels up. The silent warning
            // shows 3725.4 seconds, a zero second level and systemAudioSilent set.
            sample.elapsed = state == PreviewState::recordingMeeting ? 754.2 : 3725.4;
            sample.levels = {0.62F, state == PreviewState::recordingMeeting ? 0.48F : 0.0F};
            sample.systemAudioSilent = state == PreviewState::silentSystemWarning;
            sample.project = previewProjects().front();
            recording_->showSample(sample);
            // Zoom goes in the second argument here, and in the first argument for
            // meetingDetected.
            meetings_->showPreview(std::nullopt, kPreviewZoom);
            preferences_->sample().autoStopOnMeetingEnd = true;
            break;
        }
        case PreviewState::meetingDetected:
            preferences_->sample().meetingDetectionMode = MeetingDetectionMode::prompt;
            preferences_->sample().autoStopOnMeetingEnd = true;
            meetings_->showPreview(kPreviewZoom, std::nullopt);
            break;
        case PreviewState::uploading: {
            const UploadSummary sending = previewUploads()[0].summary;
            const UploadSummary queued = previewUploads()[1].summary;
            // Each insert goes to the front, so the list reads Customer call (10 minutes before),
            // then Team stand-up (30 minutes before), then the three shared recordings.
            recentRecordings_.insert(recentRecordings_.begin(),
                                     previewRecording("20260302-1400-f7a8", "Team stand-up", 30,
                                                      118, sending, "Beta redesign"));
            recentRecordings_.insert(recentRecordings_.begin(),
                                     previewRecording("20260302-1420-b9c0", "Customer call", 10, 85,
                                                      queued, std::nullopt));
            // The preview worker reports once, as soon as it starts.
            archive_->configureUploads(kPreviewFolder);
            // This waits up to five seconds, applying the worker's reports here, until the archive
            // names the recording being sent.
            uploadReports->pumpUntil([this] { return archive_->sendingId().has_value(); },
                                     std::chrono::seconds(5));
            break;
        }
        case PreviewState::noMicrophone: {
            RecordingControl::Sample sample;
            // Only the error is set, and the sample's other fields keep their defaults.
            sample.error = "The selected microphone is not connected.";
            recording_->showSample(sample);
            break;
        }
    }
}

void AppState::dismissRecoveredNotice() {
    // Only the first dismissal sends a notification, and later calls return here.
    if (recoveredDismissed_) return;
    recoveredDismissed_ = true;
    changed(Property::recoveredDismissed);
}

}  // namespace quorel
