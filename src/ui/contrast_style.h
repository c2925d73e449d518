#pragma once

#include <QtWidgets/QProxyStyle>

namespace quorel {

// Fusion, with the outlines of check boxes, radio buttons and text fields drawn so that they
// stand out from a dark window. Fusion derives those outlines from the window colour made
// darker, which on a dark palette all but disappears: an unchecked box was nearly invisible.
class ContrastStyle : public QProxyStyle {
  public:
    ContrastStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace quorel
