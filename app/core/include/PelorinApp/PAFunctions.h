#pragma once

#include "platform/desktop/SystemLog.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

// A shadow as views draw it: offset, blur radius and colour.
struct PAShadow {
  QPointF offset;
  double blur_radius = 0;
  QColor colour;
  bool operator==(const PAShadow&) const = default;
};

// How a text block is laid out.
struct PAParagraphStyle {
  Qt::Alignment alignment = Qt::AlignLeft;
  bool wraps = false;
  Qt::TextElideMode elide = Qt::ElideNone;
  bool operator==(const PAParagraphStyle&) const = default;
};

// The attributes of a drawn text; only what was given is set.
struct PATextStyle {
  std::optional<QFont> font;
  std::optional<PAParagraphStyle> paragraph_style;
  std::optional<QColor> colour;
  std::optional<PAShadow> shadow;
  bool operator==(const PATextStyle&) const = default;
};

// Drawing and text helpers of the program's views. Rectangles are in Qt's coordinates (origin top
// left); "top" and "bottom" are what the eye sees. Main thread (images are plain QImages and may
// be used anywhere once made).
class PAFunctions {
 public:
  PAFunctions() = delete;

  // The program's image `name` (":/images/<name>.svg", else ".png") at its own size, or at `size`
  // device-independent pixels times `device_pixel_ratio`. A null image and a warning in the system
  // log for a null name ("WARNING: Retrieve image with nil name"), a missing resource
  // ("WARNING: Cannot find path for image <name>") or a file that does not load
  // ("WARNING: Cannnot load image from path <path>").
  static QImage imageNamed(const QString& name);
  static QImage imageNamed(const QString& name, const QSizeF& size, double device_pixel_ratio = 1.0);
  // The resource path of an image, or an empty text when there is none.
  static QString imagePath(const QString& name);

  static PATextStyle textStyleWithFont(std::optional<QFont> font,
                                       std::optional<PAParagraphStyle> paragraph_style,
                                       std::optional<QColor> colour, std::optional<PAShadow> shadow);
  static PAShadow shadowWithOffset(QPointF offset, double blur_radius, QColor colour);

  // Closed outlines of `rect` whose two top, two bottom or two left corners are quarter circles of
  // `radius`, the other corners square.
  static QPainterPath roundedTopBezierWithRect(const QRectF& rect, double radius);
  static QPainterPath roundedBottomBezierWithRect(const QRectF& rect, double radius);
  static QPainterPath roundedLeftSideBezierWithRect(const QRectF& rect, double radius);

  // A `diameter` square image: `image` scaled into a circle of diameter d = diameter - 2 thickness
  // - 2 shadow_radius, on a ring of `border_colour` (when thickness > 0) casting a black shadow of
  // `shadow_radius` (when above 0). A transparent image when d is not positive.
  static QImage makeRoundAvatar(const QImage& image, double diameter, double thickness,
                                const QColor& border_colour, double shadow_radius);
  // `image` resized to draw into `size` pixels: a large picture drawn small is averaged down first,
  // since a painter's smooth scaling samples only the nearest source pixels and loses thin strokes
  // (the initials of a 256-pixel picture drawn at 24). Others come back as they are.
  static QImage fittedImage(const QImage& image, const QSizeF& size);
  // A 256 x 256 picture of the upper-cased first characters of the name's words, white on
  // (202, 217, 223); "U" for an empty name.
  static QImage makeAvatarFor(const QString& full_name);
  // The initials makeAvatarFor draws.
  static QString initialsFor(const QString& full_name);

  // "999", "1.0 K", "1.00 M", "1.000 G".
  static QString numberInUnits(double number);

  // Where the image warnings go: the system log unless a test gives another one (nullptr restores
  // it).
  static void setSystemLog(std::shared_ptr<platform::SystemLog> log);
};
