#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <optional>

#include "controller/setup_text.h"

namespace quorel {

// A sentence with a symbol before it in the banner's colour: a result, a warning or a note of
// the setup window. Hidden while it has nothing to say.
class SetupBanner final : public QWidget {
  public:
    explicit SetupBanner(QWidget* parent = nullptr);

    void show(const std::optional<SetupText::Banner>& banner);
    QString text() const;
    std::optional<Tint> tint() const { return tint_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void paint();

    QLabel* symbol_;
    QLabel* text_;
    std::optional<SetupText::Banner> banner_;
    std::optional<Tint> tint_;
};

}  // namespace quorel
