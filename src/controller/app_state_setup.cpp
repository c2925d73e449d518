// The setup window's side of the controller: the three-second audio check and finishing setup.

#include <algorithm>
#include <exception>
#include <utility>

#include "capture/capture_setup_error.h"
#include "controller/app_state.h"
#include "rt/quorel_rt.h"

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kSelfTestTick{100};

}  // namespace

void AppState::runAudioSelfTest() {
    const auto fail = [this](std::string text) {
        selfTestState_ = SelfTestState::failed(std::move(text));
        changed(Property::selfTest);
    };
    if (sampleSelfTest_) {
        selfTestState_ = *sampleSelfTest_;
        changed(Property::selfTest);
        return;
    }
    if (recording_->phase() != Phase::idle) {
        fail("Stop the current recording before running the audio check.");
        return;
    }
    microphones_->refreshDevices(false);
    const auto device = microphones_->selected();
    if (!device || !services_.sessionEnvironment.makeCapture) {
        fail("No microphone found.");
        return;
    }
    cancelAudioSelfTest();

    // The same capture a recording uses, so that the check proves what a recording would get.
    std::unique_ptr<CaptureSource> engine;
    try {
        engine = services_.sessionEnvironment.makeCapture(*device);
        if (!engine) throw CaptureSetupError("the capture could not be created");
        engine->setReports({}, {});
        engine->start();
    } catch (const std::exception& error) {
        // A capture that failed to start is released here, on the loop's thread.
        engine.reset();
        fail(std::string("Could not start audio test: ") + error.what());
        return;
    }
    log().info("selftest", "Audio check started on " + device->name);
    selfTestEngine_ = std::move(engine);
    selfTestStart_ = std::chrono::steady_clock::now();
    selfTestMicMaximum_ = 0;
    selfTestSystemMaximum_ = 0;
    selfTestState_ = SelfTestState::running(0, 0, 0);
    changed(Property::selfTest);
    selfTestTimer_ = loop_.every(kSelfTestTick, [weak = std::weak_ptr<AppState*>(self_)] {
        if (auto self = weak.lock()) (*self)->selfTestTick();
    });
}

void AppState::selfTestTick() {
    if (!selfTestEngine_) {
        selfTestTimer_.reset();
        return;
    }
    // Each reading empties the meter: the peak is this tick's, the maxima the whole check's.
    const float mic = quorel_stats_take_peak(selfTestEngine_->buffers().micStats());
    const float system = quorel_stats_take_peak(selfTestEngine_->buffers().systemStats());
    selfTestMicMaximum_ = std::max(selfTestMicMaximum_, mic);
    selfTestSystemMaximum_ = std::max(selfTestSystemMaximum_, system);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - selfTestStart_).count();
    if (elapsed >= SelfTestState::kSeconds) {
        stopSelfTestEngine();
        selfTestState_ = SelfTestState::result(selfTestMicMaximum_, selfTestSystemMaximum_);
        log().info("selftest", std::string("Audio check finished: microphone ") +
                                   (selfTestState_.micDetected ? "heard" : "silent") +
                                   ", system audio " +
                                   (selfTestState_.systemDetected ? "heard" : "silent"));
    } else {
        selfTestState_ = SelfTestState::tick(mic, system, elapsed);
    }
    changed(Property::selfTest);
}

void AppState::stopSelfTestEngine() {
    selfTestTimer_.reset();
    if (!selfTestEngine_) return;
    // Stopping waits for the sound server; that happens on a thread of its own so the interface
    // never waits for it. The capture is released back on the loop's thread, where its reports
    // belong.
    std::shared_ptr<CaptureSource> engine(std::move(selfTestEngine_));
    MainLoop& loop = loop_;
    const bool started = tasks_.run([engine, &loop](std::stop_token) mutable {
        engine->stop();
        loop.post([released = std::move(engine)]() mutable { released.reset(); });
    });
    if (!started) engine->stop();
}

void AppState::cancelAudioSelfTest() {
    stopSelfTestEngine();
    if (selfTestState_.isRunning()) {
        selfTestState_ = SelfTestState::idle();
        changed(Property::selfTest);
    }
}

void AppState::completeSetup() {
    persist([](AppSettings& s) {
        s.setupCompleted = true;
        s.setupSkipped = false;
    });
    meetings_->applySettings();
    configureUploads();
}

}  // namespace quorel
