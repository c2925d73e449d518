#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

namespace quorel {

// A thin audio meter: a track and, from the left, a bar as long as the level (0 to 1; at least
// two pixels so that silence still shows where the bar starts).
class SetupLevelBar final : public QWidget {
  public:
    explicit SetupLevelBar(QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return level_; }
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {200, 7}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    float level_ = 0;
    QColor color_;
};

}  // namespace quorel
