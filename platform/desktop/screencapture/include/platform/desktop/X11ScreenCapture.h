#pragma once

#include "platform/desktop/ScreenCapture.h"

#include <QImage>
#include <QRect>

#include <functional>
#include <optional>

namespace platform {

// Screenshots on X11: the screen under the pointer (the one the user works on) is read from the
// X server; an area capture freezes that picture and lets the user drag out a rectangle on it
// through the area picker. A picture that cannot be read or written fails the capture. Main thread.
class X11ScreenCapture : public ScreenCapture {
 public:
  // Shows `screen` over `geometry` and answers the rectangle chosen, in the picture's pixels, or
  // nothing when the user cancelled.
  using AreaPicker = std::function<void(const QImage& screen, const QRect& geometry,
                                        std::function<void(std::optional<QRect> area)> answer)>;

  explicit X11ScreenCapture(AreaPicker area_picker);

  void capture(CaptureKind kind, const QString& path, Done done) override;

 private:
  AreaPicker area_picker_;
};

}  // namespace platform
