/*
 * Paints the rows of the search list: a result, the "Send to" row for a typed address, and the "No
 * results" line. The result cell first takes what it shows from a row model through setModel(),
 * which picks an address or an icon by the kind of destination, and then draws it within the given
 * bounds. The painters share fonts, colours and text positions, and each saves and restores the
 * painter. A separate step draws all letters once in advance, off screen.
 */
#include <PelorinSend/PelorinSearchResultCell.h>

#include "SendStyle.h"

#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PALocalized.h>

#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUser.h>

#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr double name_size = 12;
constexpr double address_size = 11;
constexpr unsigned address_grey = 160;
constexpr unsigned line_grey = 244;
constexpr double line_x = 50;
// Taken off the width, not off the right edge: in a row 300 wide the line starts at 50 and is 230
// long, so it ends at 280, 20 short of the edge.
constexpr double line_right_inset = 70;
constexpr double avatar_diameter = 24;
constexpr double avatar_x = 15;
constexpr double text_x = 50;
constexpr double text_right_margin = 34;
constexpr double type_icon_size = 12;
constexpr double type_icon_gap = 6;
constexpr unsigned no_results_grey = 160;

QColor nameColour() { return PelorinColor::colorWithRed(37, 47, 51); }

// Built at the first call and kept, so measuring and drawing use the same font.
const QFont& nameFont() {
  static const QFont font = send_style::helvetica(name_size);
  return font;
}
const QFont& addressFont() {
  static const QFont font = send_style::helvetica(address_size);
  return font;
}

// The Windows icon is also the fallback for types not listed.
QString deviceTypeIcon(PelorinDeviceType type) {
  switch (type) {
    case PelorinDeviceTypeMac:
    case PelorinDeviceTypeMacBook:
      return QStringLiteral("send-icon-device-mac");
    case PelorinDeviceTypeiPad:
    case PelorinDeviceTypeiPhone:
      return QStringLiteral("send-icon-device-ios");
    case PelorinDeviceTypeAndroid:
      return QStringLiteral("send-icon-device-android");
    case PelorinDeviceTypeLinux:
      return QStringLiteral("send-icon-device-linux");
    default:
      return QStringLiteral("send-icon-device-windows");
  }
}

// The round picture of the send-to row, made once.
const QImage& emailAvatar() {
  static const QImage image = PAFunctions::makeRoundAvatar(
      PAFunctions::imageNamed(QStringLiteral("send-icon-email-results")), avatar_diameter, 0, QColor(), 0);
  return image;
}

// Centres a 24 x 24 square vertically: in a row 40 high it starts 8 below the top. The image may
// have more pixels than that, as on dense screens, and is scaled into the square. A null image
// leaves the space blank, and the text does not move.
void drawAvatar(QPainter* painter, const QRectF& bounds, const QImage& avatar) {
  if (avatar.isNull()) return;
  const QRectF target(bounds.x() + avatar_x, bounds.y() + (bounds.height() - avatar_diameter) / 2,
                      avatar_diameter, avatar_diameter);
  painter->drawImage(target, avatar);
}

}  // namespace

// Address and icon are cleared first, since each is set only for some destinations and a reused
// cell would otherwise show those of its previous row.
void PelorinSearchResultCell::setModel(const PelorinSearchRowModel& model) {
  name_ = model.fullname();
  address_.clear();
  type_icon_.clear();
  const PelorinRecipient& destination = model.destination();
  // At most one branch applies, as the destination holds one kind of value. A string that is not
  // an email address matches none of them, and the row then shows the name alone.
  if (const auto* email = std::get_if<QString>(&destination); email && pelorin_isEmail(*email)) {
    // The two leading spaces are the gap between name and address, as the address is drawn right
    // where the name ends.
    address_ = QStringLiteral("  (%1)").arg(*email);
  } else if (const auto* user = std::get_if<std::shared_ptr<PelorinUser>>(&destination); user && *user) {
    if ((*user)->favorite() || (*user)->is_self()) type_icon_ = QStringLiteral("send-icon-favorite");
    // Overrides the name taken from the model above, so the order of the two matters.
    if ((*user)->is_self()) name_ = pa_localized("Me (my other devices)");
  } else if (const auto* device = std::get_if<std::shared_ptr<PelorinDevice>>(&destination);
             device && *device) {
    type_icon_ = deviceTypeIcon((*device)->type());
  }
  model_ = model;
}

// Paints from back to front: background, separator, picture, then the text from left to right,
// where each piece starts after the one before it.
void PelorinSearchResultCell::draw(QPainter* painter, const QRectF& bounds) const {
  painter->save();
  // The fill must cover the whole row: the list view declares its painting opaque, so nothing else
  // clears what was there before.
  painter->fillRect(bounds, hover_ ? send_style::highlight() : send_style::white());
  if (line_) {
    painter->fillRect(QRectF(bounds.x() + line_x, bounds.bottom() - 1, bounds.width() - line_right_inset, 1),
                      PelorinColor::colorWithGray(line_grey));
  }
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // The round picture is asked for in device pixels, 48 at a ratio of 2, and then drawn into 24
  // logical ones, which keeps it sharp.
  drawAvatar(painter, bounds, model_.roundAvatar(avatar_diameter * painter->device()->devicePixelRatioF()));

  // In a row 300 wide this leaves 300 - 50 - 34 = 216 for name and address together.
  const double available = bounds.width() - text_x - text_right_margin;
  const QFontMetricsF name_metrics(nameFont());
  const QFontMetricsF address_metrics(addressFont());
  const QString name = name_metrics.elidedText(name_, Qt::ElideRight, available);
  const double name_width = name_metrics.horizontalAdvance(name);
  // Centres the text by its ascent and descent: with a height of 40, an ascent of 11 and a descent
  // of 3 the baseline is at 24, and the text spans 13 to 27.
  const double baseline = bounds.y() + (bounds.height() + name_metrics.ascent() - name_metrics.descent()) / 2;
  painter->setFont(nameFont());
  painter->setPen(nameColour());
  painter->drawText(QPointF(bounds.x() + text_x, baseline), name);
  double x = bounds.x() + text_x + name_width;
  // The name has priority: the address gets only the width the name leaves, and is left out when
  // nothing remains.
  if (!address_.isEmpty() && available - name_width > 0) {
    painter->setFont(addressFont());
    painter->setPen(PelorinColor::colorWithGray(address_grey));
    painter->drawText(QPointF(x, baseline),
                      address_metrics.elidedText(address_, Qt::ElideRight, available - name_width));
    x += address_metrics.horizontalAdvance(address_);
  }
  if (!type_icon_.isEmpty()) {
    const QRectF icon(x + type_icon_gap, bounds.y() + (bounds.height() - type_icon_size) / 2, type_icon_size,
                      type_icon_size);
    painter->drawImage(
        icon, PAFunctions::imageNamed(type_icon_, icon.size(), painter->device()->devicePixelRatioF()));
  }
  painter->restore();
}

// Draws into a scratch image that is thrown away; what counts is that the fonts' glyphs have been
// rendered once before a row needs them. Later calls return at once.
void PelorinSearchResultCell::prepareGlyphs() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  QString printable;
  // The 95 printable ASCII characters, from the space to the tilde.
  for (char16_t c = u' '; c < 0x7f; ++c) printable.append(QChar(c));
  // Wide enough for every glyph to be drawn, not clipped away.
  QImage scratch(1024, 48, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&scratch);
  painter.setRenderHint(QPainter::TextAntialiasing);
  double y = 0;
  for (const QFont* font : {&nameFont(), &addressFont()}) {
    const QFontMetricsF metrics(*font);
    // Text is placed by its baseline, so the height is added before drawing, and the second font's
    // line lands below the first.
    y += metrics.height();
    painter.setFont(*font);
    painter.drawText(QPointF(0, y), metrics.elidedText(printable, Qt::ElideRight, scratch.width()));
  }
  painter.end();
  // The initials pictures' large letters, two a picture: the address-book people's and the
  // pictures the framework generates for users without one.
  for (char16_t c = u'A'; c <= u'Z'; c += 2) {
    // Two words give two initials: "A B", "C D" and so on to "Y Z", which covers the alphabet in
    // 13 rounds.
    const QString name = QString(QChar(c)) + QLatin1Char(' ') + QChar(char16_t(c + 1));
    PAFunctions::makeAvatarFor(name);
    PelorinUser::Init init;
    init.id_ = 1;
    init.fullname = name;
    PelorinAvatarManager::generateAvatarForUser(*PelorinUser::create(init));
  }
}

void PelorinSearchEmailCell::setEmail(const QString& email) {
  text_ = pa_format(pa_localized("Send to \"%@\""), {email});
}

// Filled with the highlight colour whatever the pointer does.
void PelorinSearchEmailCell::draw(QPainter* painter, const QRectF& bounds) const {
  painter->save();
  painter->fillRect(bounds, send_style::highlight());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  drawAvatar(painter, bounds, emailAvatar());
  const QFontMetricsF metrics(nameFont());
  painter->setFont(nameFont());
  painter->setPen(nameColour());
  const double baseline = bounds.y() + (bounds.height() + metrics.ascent() - metrics.descent()) / 2;
  // Elided in the middle, so that both the start of the address and its domain stay readable when
  // it is too long.
  painter->drawText(QPointF(bounds.x() + text_x, baseline),
                    metrics.elidedText(text_, Qt::ElideMiddle, bounds.width() - text_x - text_right_margin));
  painter->restore();
}

// Needs no model or cell object, since the text is fixed.
void PelorinSearchNoResultsCell::draw(QPainter* painter, const QRectF& bounds) {
  painter->save();
  painter->fillRect(bounds, send_style::white());
  painter->setFont(nameFont());
  painter->setPen(PelorinColor::colorWithGray(no_results_grey));
  painter->drawText(bounds, Qt::AlignCenter, pa_localized("No results"));
  painter->restore();
}
