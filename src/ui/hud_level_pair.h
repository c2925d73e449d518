#pragma once

#include <QtWidgets/QWidget>

#include "controller/pill_content.h"

class QVariantAnimation;

namespace quorel {

// The recording pill's two meters, stacked 3 points apart: the microphone above, the system audio
// below, each a 4-point track with a filled capsule from the left. A change of a bar's filled
// width moves there linearly over 0.1 s, so the meters glide between the controller's readings.
// Read by accessibility as one element, "Audio levels".
class HUDLevelPair final : public QWidget {
  public:
    explicit HUDLevelPair(QWidget* parent = nullptr);

    // Shows the bars; `animate` false jumps (the first reading, a rendering).
    void setBars(const PillContent::Bar& mic, const PillContent::Bar& system, bool animate);
    const PillContent::Bar& mic() const { return mic_.target; }
    const PillContent::Bar& system() const { return system_.target; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Shown {
        PillContent::Bar target;
        double fill = PillContent::kMinBarFill;
        QVariantAnimation* animation = nullptr;
    };
    void show(Shown& bar, const PillContent::Bar& target, bool animate);

    Shown mic_;
    Shown system_;
};

}  // namespace quorel
