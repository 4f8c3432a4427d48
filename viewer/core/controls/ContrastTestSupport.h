#pragma once
// The contrast ratio between two colours as the web accessibility guidelines define it
// (relative luminance of sRGB), for tests that hold texts to a readable contrast: 4.5 for
// body text. Translucent colours are laid over the opaque background first.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace viewer::test {

inline constexpr double kBodyTextContrast = 4.5;

inline double relativeLuminance(const QColor& c) {
  const auto channel = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline QColor over(const QColor& top, const QColor& background) {
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + background.redF() * (1 - a)),
                          float(top.greenF() * a + background.greenF() * (1 - a)),
                          float(top.blueF() * a + background.blueF() * (1 - a)));
}

inline double contrastRatio(const QColor& text, const QColor& background) {
  const double a = relativeLuminance(over(text, background));
  const double b = relativeLuminance(background);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace viewer::test
