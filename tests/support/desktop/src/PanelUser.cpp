/*
 * Works a program's panel as a person at the desktop would, with clicks and typed keys, and judges
 * the outcome by windows and screenshots. RunningProgram supplies the process, its icon and its
 * windows, and PanelOnScreen the clicks and pictures inside the panel. The public steps wait for
 * one state before acting on the next, since a click that comes too early is lost. A failed step
 * leaves its reason in error_, and in some cases a screenshot beside it.
 */
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/PanelUser.h>
#include <test_wait/WaitUntil.h>

namespace test_desktop {

namespace {

using namespace std::chrono_literals;
using namespace panel_layout;

// The composer: its recipient field under the title row, and its send button at the bottom right.
constexpr QPoint kRecipientField(160, 62);
constexpr int kSendButtonFromRight = 30;
// The picture of the first result under the recipient field.
constexpr QPoint kFirstResultPicture(27, 103);
// The picture of a second result would be at y = 103 + 38 = 141, where send() looks to rule it
// out.
constexpr int kResultRow = 38;

}  // namespace

PanelUser::PanelUser(RunningProgram& program, PanelOnScreen& panel, QString name, QString picture_prefix)
    : program_(program), panel_(panel), name_(std::move(name)), picture_prefix_(std::move(picture_prefix)) {}

// Returns false so that callers can write "condition || fail(...)". An empty picture name means no
// screenshot.
bool PanelUser::fail(QString const& message, QString const& picture) {
  if (!picture.isEmpty()) saveScreen(picture);
  error_ = name_ + QStringLiteral(": ") + message;
  return false;
}

void PanelUser::saveScreen(QString const& what) {
  program_.desktop()
      .grab(QRect(0, 0, 1280, 800))
      .save(QStringLiteral("%1-%2-%3.png").arg(picture_prefix_, name_, what));
}

// Leaves error_ untouched, so a caller that depends on the result has to call fail() itself.
bool PanelUser::xdotool(QStringList const& arguments) {
  return program_.desktop().run(QStringList{QStringLiteral("xdotool")} + arguments).exit_code == 0;
}

// The icon is a toggle: the same click opens a closed panel, so without the early return this
// would open one.
bool PanelUser::closePanel() {
  if (!panel_.window()) return true;
  if (!program_.clickIcon()) return fail(program_.lastError());
  return program_.waitForNoWindow() ||
         fail(QStringLiteral("the panel stayed"), QStringLiteral("panel-stayed"));
}

// Polls recorded repeatedly, so it must be cheap to call again and stay true once the transfer is
// there. With choose false, Return is pressed on the typed text without picking a result first.
bool PanelUser::send(QStringList const& paths, QString const& to, std::function<bool()> const& recorded,
                     bool choose) {
  auto const handed = program_.secondStart(QStringList{QStringLiteral("--send")} + paths);
  if (handed.exit_code != 0) {
    return fail(QStringLiteral("the second start failed: ") + QString::fromStdString(handed.err));
  }
  auto const composer = program_.waitForWindow();
  if (!composer || composer->geometry.width() != kWidth) {
    return fail(QStringLiteral("no composer"), QStringLiteral("no-composer"));
  }
  // The click comes first because xdotool types into whatever has the focus. The delay is 20 ms
  // between keys.
  if (!panel_.click(kRecipientField) ||
      !xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), to})) {
    return fail(QStringLiteral("cannot type into the recipient field"));
  }
  if (choose) {
    // The search for the typed text leaves one result (until it has run, the field shows every
    // device): its picture shows under the field, and nothing below it.
    bool const one = panel_.waitToSee(
        [](QImage const& image) {
          return showsDrawing(image, kFirstResultPicture) &&
                 !showsDrawing(image, kFirstResultPicture + QPoint(0, kResultRow));
        },
        20s);
    if (!one) return fail(QStringLiteral("not one result for ") + to, QStringLiteral("results"));
    xdotool({QStringLiteral("key"), QStringLiteral("Down")});
  }
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  // The send button is enabled once the files are listed and the token is made: a user who
  // clicks too early clicks again.
  bool sent = false;
  for (int attempt = 0; attempt < 5 && !sent; ++attempt) {
    auto const panel = panel_.window();
    if (!panel) break;
    // The window is looked up again for each attempt because the button's y is counted from the
    // current height.
    panel_.click(QPoint(kWidth - kSendButtonFromRight, panel->geometry.height() - kFooter / 2));
    sent = test_wait::waitUntil(recorded, 5s, "the service records the transfer");
  }
  if (!sent) return fail(QStringLiteral("the send never reached the service"), QStringLiteral("not-sent"));
  // The panel closes with the send.
  return program_.waitForNoWindow() ||
         fail(QStringLiteral("the composer stayed"), QStringLiteral("composer-stayed"));
}

// Starts from a closed panel so that the icon click opens it. Expects exactly one person: the list
// must settle at the height of one row, and any other height then means that the conversation has
// replaced it.
bool PanelUser::openConversation() {
  if (!closePanel()) return false;
  if (!program_.clickIcon()) return fail(program_.lastError());
  if (!panel_.settledAt(kHeader + kRow + kFooter)) {
    return fail(QStringLiteral("the people list never showed one row"), QStringLiteral("no-people"));
  }
  if (!program_.waitForWindow({}, 10s)) return fail(QStringLiteral("the panel did not hold still"));
  if (!panel_.click(kFirstRow)) return fail(QStringLiteral("the panel closed before the click"));
  bool const opened = test_wait::waitUntil(
      [&] {
        auto const panel = panel_.window();
        return panel && panel->geometry.height() != kHeader + kRow + kFooter;
      },
      20s, "the conversation opens");
  if (!opened)
    return fail(QStringLiteral("the conversation did not open"), QStringLiteral("no-conversation"));
  return program_.waitForWindow({}, 10s).has_value() ||
         fail(QStringLiteral("the conversation did not hold still"));
}

// The lambda overwrites seen with each picture, so on success the buttons come from the picture
// that matched, and on a timeout the message names the last glyphs seen.
std::optional<NewestButtons> PanelUser::waitForNewest(bool own, Glyph top, Glyph bottom,
                                                      std::chrono::milliseconds limit) {
  NewestButtons seen;
  int const x = own ? kOwnButtonsX : kTheirButtonsX;
  bool const shown = panel_.waitToSee(
      [&](QImage const& image) {
        seen = newestButtons(image, x);
        return seen.top_glyph == top && seen.bottom_glyph == bottom;
      },
      limit);
  if (shown) return seen;
  fail(QStringLiteral("the newest bubble shows %1 / %2, not %3 / %4")
           .arg(QLatin1String(glyphName(seen.top_glyph)), QLatin1String(glyphName(seen.bottom_glyph)),
                QLatin1String(glyphName(top)), QLatin1String(glyphName(bottom))),
       QStringLiteral("unexpected"));
  return std::nullopt;
}

// An empty button counts as a failed step, so callers can pass on a lookup's result unchecked.
bool PanelUser::click(std::optional<QPoint> const& button) {
  if (!button) return fail(QStringLiteral("no such button in the panel"));
  return panel_.click(*button) || fail(QStringLiteral("the panel is not open"));
}

}  // namespace test_desktop
