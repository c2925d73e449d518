#pragma once

#include <QtWidgets/QFrame>
#include <QtWidgets/QVBoxLayout>

#include "ui/ui_metrics.h"

namespace quorel {

// A rounded panel around a group of the setup window's controls, on the palette's base colour
// with a thin border.
class SetupCard final : public QFrame {
  public:
    explicit SetupCard(QWidget* parent = nullptr, int spacing = UiMetrics::small);
    QVBoxLayout* content() const { return content_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* content_;
};

}  // namespace quorel
