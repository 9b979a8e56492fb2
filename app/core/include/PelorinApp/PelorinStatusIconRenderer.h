#pragma once

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <future>
#include <map>
#include <tuple>
#include <vector>

// What the status item shows, decided from its state alone: one of the display modes, the frame
// of the turning arc while a transfer runs, and the counter badge.
struct PelorinStatusIconLook {
  // The display modes, numbered as the images' slots.
  enum class Mode { Active = 0, Fire = 1, Clicked = 2, Inactive = 3, AnimatedBlack = 4, AnimatedRed = 5 };
  // The counter's colours.
  enum class Style { White, Red, Black, Grey };

  static constexpr int kFrames = 18;

  Mode mode = Mode::Inactive;
  int frame = 0;    // 0 to kFrames - 1; 0 for a still mode
  QString counter;  // empty: no badge
  Style style = Style::Grey;

  bool animated() const { return mode == Mode::AnimatedBlack || mode == Mode::AnimatedRed; }
  bool operator==(const PelorinStatusIconLook&) const = default;

  // The look of an item in this state; `frame` counts only in the animated modes. The first rule
  // that holds: panel open → Clicked; offline → Inactive; a transfer running → AnimatedRed with
  // unread transfers (number ≠ 0), else AnimatedBlack; unread transfers → Fire; else Active.
  static PelorinStatusIconLook lookFor(bool open, bool connected, bool transferring, uint64_t number,
                                       int frame);
  // The counter: empty for 0, "+" above 98, else the number in decimal.
  static QString counterText(uint64_t number);
  // White with the panel open; red when connected with unread transfers; grey offline; else black.
  static Style counterStyle(bool open, bool connected, uint64_t number);
};

// Draws the status item's images: the mode's image from the SVGs in the resources
// (":/images/icon-menu-bar-<...>.svg") with the counter as a badge in its lower right corner, at
// any size from 16 to 48 pixels. Each image is rendered from its SVG once per size and kept;
// the badge is drawn over a copy. The icons of the latest looks are kept too, so that a turn of
// the animation costs no drawing after the first. render() may run on any one thread at a time;
// icon() makes pixmaps and runs on the main thread only.
class PelorinStatusIconRenderer {
 public:
  // Every size the images are drawn at: those of iconSizes(ratio) at ratios 1 and 2.
  static const std::vector<int>& iconSizes();
  // The sizes put into a tray icon on screens of this device pixel ratio: the sizes panels ask
  // for (16, 22 and 24 pixels at scale 1, twice those at scale 2), so that no host has to scale a
  // small image up, and no others: a StatusNotifierItem sends every size with every image.
  static std::vector<int> iconSizes(double device_pixel_ratio);
  static constexpr int kMinSize = 16;
  static constexpr int kMaxSize = 48;

  // The image's resource name: "icon-menu-bar-active", "icon-menu-bar-animated-red-7", ...
  static QString imageName(const PelorinStatusIconLook& look);
  // The badge's rectangle in an image of `size` pixels; empty without a counter.
  static QRect badgeRect(const QString& counter, int size);
  // The badge's fill colour.
  static QColor styleColour(PelorinStatusIconLook::Style style);

  // The look at `size` pixels (clamped to 16 to 48), straight from the SVG every time.
  static QImage renderUncached(const PelorinStatusIconLook& look, int size);

  // The same image, with the SVG's rendering kept for the next call.
  QImage render(const PelorinStatusIconLook& look, int size);
  // The sizes of iconSizes(ratio) in one icon, for the highest device pixel ratio of the
  // application's screens.
  QIcon icon(const PelorinStatusIconLook& look);
  // How many icons are kept at most: both animations' frames and the still looks of one count.
  static constexpr std::size_t kKeptIcons = 2 * PelorinStatusIconLook::kFrames + 8;
  // Renders every image of every mode and frame at every size ahead of use.
  void prerender();
  // Pays a process's first-drawing costs (the rasteriser's first antialiased strokes, a few
  // milliseconds) ahead of the first icon, on the calling thread: draws one image and drops it.
  static void warmUp();
  // Starts drawing the look's images, at the sizes icon() puts in for the application's screens, on
  // a thread of its own; the next call of any other member waits until they are drawn. A process's
  // first drawing costs a few milliseconds (the rasteriser's first antialiased strokes), which the
  // caller spends meanwhile on other work. Main thread.
  void prepare(const PelorinStatusIconLook& look);

 private:
  const QImage& base(const QString& name, int size);
  // Waits for the drawing prepare() started, if any.
  void finishPreparing();
  static double screensRatio();

  std::map<std::tuple<QString, int>, QImage> bases_;
  std::map<std::tuple<int, int, QString, int>, QIcon> icons_;
  // The device pixel ratio the kept icons were made for.
  double icons_ratio_ = 0;
  std::future<void> preparing_;
};
