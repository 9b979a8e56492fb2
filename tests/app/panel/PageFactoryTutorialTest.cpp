// The program's page factory wires the empty lists' tutorial buttons to the tutorial window it
// makes: one window at a time for both lists, a new one only after the last reported its closing.
#include "MainPanelSupport.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PelorinOnboardingWindow.h"
#include "PelorinPageFactory.h"
#include "PelorinPanel/PelorinLinkViewController.h"
#include "PelorinPanel/PelorinMainViewController.h"
#include "PelorinPanel/PelorinTransactionViewController.h"

#include <gtest/gtest.h>
#include <QTest>

#include <memory>
#include <vector>

namespace {

using test_wait::runPostedEvents;

// A tutorial window that records what its owner asked of it.
class RecordingTutorial : public PelorinOnboardingWindowInterface {
 public:
  void setDelegate(PelorinOnboardingWindowProtocol* delegate) override { delegate_ = delegate; }
  void showWindow() override { ++shown_; }
  void close() override {}

  PelorinOnboardingWindowProtocol* delegate() const { return delegate_; }
  int shown() const { return shown_; }

 private:
  PelorinOnboardingWindowProtocol* delegate_ = nullptr;
  int shown_ = 0;
};

// The program's factory with its tutorial window replaced by a recording one; every other maker
// is the program's.
class RecordingFactory : public PelorinPageFactory {
 public:
  std::shared_ptr<PelorinOnboardingWindowInterface> makeOnboardingWindow(
      PelorinOnboardingWindowProtocol* delegate) override {
    auto window = std::make_shared<RecordingTutorial>();
    window->setDelegate(delegate);
    made.push_back(window);
    return window;
  }
  std::vector<std::shared_ptr<RecordingTutorial>> made;
};

class PageFactoryTutorial : public ::testing::Test {
 protected:
  std::unique_ptr<PelorinMainViewController> makeMain(bool people) {
    std::unique_ptr<PAViewController> made = factory->makeMainView(&delegate, people);
    std::unique_ptr<PelorinMainViewController> main(qobject_cast<PelorinMainViewController*>(made.get()));
    if (!main) {
      ADD_FAILURE() << "the factory made no main page";
      return nullptr;
    }
    made.release();
    main->show();
    main->viewActive();
    runPostedEvents();
    return main;
  }
  PAHoverButton* peopleButton(PelorinMainViewController* page) {
    return page->transaction_controller()->tutorial_button();
  }
  PAHoverButton* linksButton(PelorinMainViewController* page) {
    return page->link_controller()->tutorial_button();
  }

  panel_test::ClockScope time;
  panel_test::SeededModel model;
  panel_test::MainDelegate delegate;
  std::unique_ptr<RecordingFactory> factory = std::make_unique<RecordingFactory>();
};

TEST_F(PageFactoryTutorial, bothEmptyListsOpenOneTutorialWindowAndShowItAgainWhileItIsOpen) {
  auto people = makeMain(true);
  ASSERT_TRUE(peopleButton(people.get())->isVisible());
  QTest::mouseClick(peopleButton(people.get()), Qt::LeftButton);
  ASSERT_EQ(factory->made.size(), 1u);
  EXPECT_EQ(factory->made[0]->shown(), 1);
  ASSERT_NE(factory->made[0]->delegate(), nullptr);

  // The links list of another page of the same factory shows the same window again.
  auto links = makeMain(false);
  ASSERT_TRUE(linksButton(links.get())->isVisible());
  QTest::mouseClick(linksButton(links.get()), Qt::LeftButton);
  QTest::mouseClick(peopleButton(people.get()), Qt::LeftButton);
  ASSERT_EQ(factory->made.size(), 1u);
  EXPECT_EQ(factory->made[0]->shown(), 3);
}

TEST_F(PageFactoryTutorial, aClosedTutorialIsKeptATenthOfASecondThenTheButtonMakesANewOne) {
  auto people = makeMain(true);
  QTest::mouseClick(peopleButton(people.get()), Qt::LeftButton);
  ASSERT_EQ(factory->made.size(), 1u);
  const std::shared_ptr<RecordingTutorial> first = factory->made[0];
  first->delegate()->onboardingWindowDidClose(first.get());

  panel_test::advance(*time.clock, std::chrono::milliseconds(50));
  QTest::mouseClick(peopleButton(people.get()), Qt::LeftButton);
  ASSERT_EQ(factory->made.size(), 1u);
  EXPECT_EQ(first->shown(), 2);

  first->delegate()->onboardingWindowDidClose(first.get());
  panel_test::advance(*time.clock, std::chrono::milliseconds(120));
  factory->made.clear();
  EXPECT_EQ(first.use_count(), 1) << "the factory still holds the closed window";
  QTest::mouseClick(peopleButton(people.get()), Qt::LeftButton);
  ASSERT_EQ(factory->made.size(), 1u);
  EXPECT_EQ(factory->made[0]->shown(), 1);
}

TEST_F(PageFactoryTutorial, theFactoryGoneFirstLeavesTheOpenWindowWithoutItsDelegateAndNoPendingCall) {
  auto people = makeMain(true);
  QTest::mouseClick(peopleButton(people.get()), Qt::LeftButton);
  ASSERT_EQ(factory->made.size(), 1u);
  const std::shared_ptr<RecordingTutorial> window = factory->made[0];
  window->delegate()->onboardingWindowDidClose(window.get());
  people.reset();
  factory.reset();
  EXPECT_EQ(window->delegate(), nullptr);
  EXPECT_EQ(window.use_count(), 1);
  // The release of the closed window that was pending must not run on the gone factory (the
  // address sanitizer run sees it).
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
}

TEST_F(PageFactoryTutorial, aListWithRowsHidesItsButton) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusWaitingAccept, 100);
  model.link(5, PelorinTransactionStatusFinished, 10);
  auto people = makeMain(true);
  EXPECT_FALSE(peopleButton(people.get())->isVisible());
  auto links = makeMain(false);
  EXPECT_FALSE(linksButton(links.get())->isVisible());
  EXPECT_TRUE(factory->made.empty());
}

}  // namespace
