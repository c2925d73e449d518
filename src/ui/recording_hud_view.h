#pragma once

#include <functional>

#include <QtWidgets/QWidget>

#include "controller/app_state.h"
#include "controller/pill_content.h"

class QLabel;
class QToolButton;

namespace quorel {

class HUDLevelPair;

// The recording pill's content: one row on a capsule (12 points of padding left and right, 8 top
// and bottom, 10 between items, 274 to 340 points wide, at least 44 high): the status (a red dot
// while audio flows, else a spinner), the title over the clock line, the two meters, the silence
// warning while system audio is silent, and Stop (a spinner while the recording is saved).
//
// It observes the controller, so the clock, the meters, the title and the warning follow it live;
// the window around it takes its size from it only when the pill is shown again.
class RecordingHUDView final : public QWidget {
  public:
    // `openSoundSettings` is what the silence warning does (nothing when empty). The state must
    // outlive the view.
    RecordingHUDView(AppState& state, std::function<void()> openSoundSettings,
                     QWidget* parent = nullptr);
    ~RecordingHUDView() override;
    RecordingHUDView(const RecordingHUDView&) = delete;
    RecordingHUDView& operator=(const RecordingHUDView&) = delete;

    // What it shows now.
    const PillContent& content() const { return content_; }

    // The row's fitting size, within the pill's limits.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Reads the controller again; `animate` false puts the meters in place at once.
    void refresh(bool animate);

    AppState& state_;
    int observer_ = 0;
    PillContent content_;
    QWidget* statusDot_ = nullptr;
    QWidget* statusSpinner_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    HUDLevelPair* levels_ = nullptr;
    QToolButton* silenceWarning_ = nullptr;
    QToolButton* stop_ = nullptr;
    QWidget* stopSpinner_ = nullptr;
};

}  // namespace quorel
