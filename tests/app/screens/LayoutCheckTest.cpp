// The layout check on small windows with one fault each, and on the same windows laid out well.
#include "LayoutCheck.h"

#include <PelorinPanel/PelorinPanelTextView.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <memory>

namespace screens {
namespace {

// One fault to provoke. The widgets that build makes are children of the window and are deleted
// with it.
struct Case {
  const char* name;
  // Fills a 200 × 100 window; `faulty` makes it show the fault.
  std::function<void(QWidget& window, bool faulty)> build;
  const char* fault;  // a part of the one line the check writes for it
};

// Each case is built twice in a fresh window, first right and then faulty. The right one must give
// no line and the faulty one exactly one, so a check that reports the same fault twice fails as
// well.
TEST(LayoutCheck, findsEachFaultAndNothingWhereTheLayoutIsRight) {
  // In the first case the child starts at x = 150 in a window 200 wide: with a width of 80 it
  // would end at 230, with 40 it ends at 190.
  const Case cases[] = {
      {"a child partly outside the window",
       [](QWidget& window, bool faulty) {
         (new QWidget(&window))->setGeometry(150, 10, faulty ? 80 : 40, 20);
       },
       "partly outside"},
      {"a label cut without an ellipsis",
       [](QWidget& window, bool faulty) {
         // This label neither wraps nor holds markup, so it is measured by its font alone against
         // a room 80 wide.
         auto* label = new QLabel(
             faulty ? QStringLiteral("A label far too long for its room") : QStringLiteral("Fits"), &window);
         label->setGeometry(10, 10, 80, 20);
       },
       "cut without an ellipsis"},
      {"a wrapped label higher than its room",
       [](QWidget& window, bool faulty) {
         // The text is the same in both runs and needs more than one line at a width of 120. Only
         // the height decides: 16 holds a single line, while 60 has room for the wrapped text.
         auto* label = new QLabel(QStringLiteral("Words that wrap onto a second line here"), &window);
         label->setWordWrap(true);
         label->setGeometry(10, 10, 120, faulty ? 16 : 60);
       },
       "high in"},
      {"a button's title wider than the button",
       [](QWidget& window, bool faulty) {
         (new QPushButton(QStringLiteral("Suggestions and upload"), &window))
             ->setGeometry(10, 10, faulty ? 40 : 180, 30);
       },
       "on a button"},
      {"a painted text cut without an ellipsis",
       [](QWidget& window, bool faulty) {
         auto* text = new PelorinPanelTextView(&window);
         PATextStyle style;
         // The paragraph style is optional and has to be given a value before its elide mode can
         // be set through it.
         style.paragraph_style = PAParagraphStyle{};
         // With ElideNone the shown text stays the full file name, wider than the 60 points it
         // has. With ElideRight it ends in an ellipsis and the check passes over it.
         style.paragraph_style->elide = faulty ? Qt::ElideNone : Qt::ElideRight;
         text->setStyle(style);
         text->setText(QStringLiteral("machine-learning-lecture-recording.mov"));
         text->setGeometry(10, 10, 60, 14);
       },
       "cut without an ellipsis"},
      {"a list's last row cut by its end",
       [](QWidget& window, bool faulty) {
         auto* area = new QScrollArea(&window);
         area->setGeometry(0, 0, 200, 100);
         // The hidden bar takes no width from the viewport. Its value and range can still be read,
         // and that is what the check relies on.
         area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         // The row is placed straight in the viewport instead of being set as the area's widget,
         // so the scroll range stays empty and nothing can bring a hidden part into view. Starting
         // at y = 50, a height of 60 ends at 110, past the area's 100, while 40 ends at 90.
         auto* row = new QWidget(area->viewport());
         row->setGeometry(0, 50, 150, faulty ? 60 : 40);
       },
       "cut by the end of its list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool faulty : {false, true}) {
      QWidget window;
      window.resize(200, 100);
      c.build(window, faulty);
      // The children were added before this call, so they become visible together with the window.
      // A child added to a window already showing would stay hidden until it was shown itself.
      window.show();
      const QStringList faults = layoutFaults(window);
      if (faulty) {
        // The assertion ends the test here when the count is wrong, because first() must not be
        // called on an empty list.
        ASSERT_EQ(faults.size(), 1) << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(faults.first().contains(QLatin1String(c.fault))) << faults.first().toStdString();
      } else {
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
      }
    }
  }
}

// The window is never shown, since comparing its size does not need it on screen.
TEST(LayoutCheck, aWindowOfAnotherSizeThanAskedIsAFault) {
  QWidget window;
  window.resize(480, 739);
  EXPECT_TRUE(layoutFaults(window, QSize(480, 739)).isEmpty());
  const QStringList faults = layoutFaults(window, QSize(480, 409));
  ASSERT_EQ(faults.size(), 1);
  EXPECT_TRUE(faults.first().contains(QStringLiteral("480 × 739 where 480 × 409 is asked")))
      << faults.first().toStdString();
}

// A state that promises rows (search results, a filled list) and a picture taken before they came.
TEST(LayoutCheck, aPromisedListWithoutRowsOrWithABlankRowIsAFault) {
  QWidget window;
  window.resize(200, 100);
  auto* list = new QListWidget(&window);
  list->setGeometry(0, 0, 200, 100);
  window.show();
  // With no rows there is nothing to find covered or blank, so the missing count is the only
  // fault.
  QStringList faults = contentFaults(window, window.grab().toImage(), 1);
  ASSERT_EQ(faults.size(), 1) << faults.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(faults.first().contains(QStringLiteral("0 list rows shown where at least 1 are promised")))
      << faults.first().toStdString();
  // Nothing promised, nothing missing.
  EXPECT_TRUE(contentFaults(window, window.grab().toImage(), 0).isEmpty());

  for (const char* result : {"Alan Turing", "alan@example.org"}) {
    // Passing the list as parent appends the item to it and makes the list its owner.
    auto* item = new QListWidgetItem(QString::fromLatin1(result), list);
    // 30 is above the height under which a row counts as a spacer, and two such rows take 60 of
    // the list's 100, so both show whole.
    item->setSizeHint(QSize(200, 30));
  }
  ASSERT_EQ(shownRows(window).size(), 2);
  EXPECT_TRUE(contentFaults(window, window.grab().toImage(), 2).isEmpty());

  // A row that is there but not drawn: one flat colour where it lies.
  QImage blank = window.grab().toImage();
  // Filling keeps the image's size and pixel ratio, so the rows still map to the same places. Both
  // rows are now flat, which gives two faults.
  blank.fill(Qt::white);
  faults = contentFaults(window, blank, 2);
  ASSERT_EQ(faults.size(), 2) << faults.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(faults.first().contains(QStringLiteral("is blank in the picture")))
      << faults.first().toStdString();
}

// A tooltip or popup window partly off its screen.
TEST(LayoutCheck, aPopupPastTheEdgeOfItsScreenIsAFault) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget popup(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
  // right() is the last column on the screen, so right() + 1 - 141 puts the popup's own last
  // column exactly there, which still counts as inside. The second placement starts 20 columns
  // before the end and leaves 121 of the 141 outside.
  popup.setGeometry(screen.right() + 1 - 141, screen.top() + 100, 141, 30);
  popup.show();
  EXPECT_TRUE(screenFaults(popup).isEmpty()) << screenFaults(popup).join(QLatin1Char('\n')).toStdString();
  popup.hide();
  popup.setGeometry(screen.right() + 1 - 20, screen.top() + 100, 141, 30);
  popup.show();
  const QStringList faults = screenFaults(popup);
  ASSERT_EQ(faults.size(), 1);
  EXPECT_TRUE(faults.first().contains(QStringLiteral("passes the edge of its screen")))
      << faults.first().toStdString();
}

}  // namespace
}  // namespace screens
