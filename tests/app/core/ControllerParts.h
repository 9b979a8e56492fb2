#pragma once

#include "ControllerFakes.h"
#include "ControllerOnCore.h"

#include <PelorinApp/PAPanelNavigator.h>
#include <PelorinApp/PASignInFlow.h>
#include <PelorinApp/PAWindowController.h>
#include <PelorinApp/PelorinStatusBarIcon.h>
#include <platform/desktop/FakeTrayHost.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <utility>

namespace controller_test {

// The status item's clicks, which none of the parts takes.
class IgnoredClicks : public PelorinStatusBarIconProtocol {
 public:
  void statusBarIconClicked(PelorinStatusBarIcon*) override {}
};

// What the panel reports, handed to the navigator as the controller hands it.
class PanelReports : public PAWindowControllerProtocol {
 public:
  void windowControllerWantsCloseWindow(PAWindowController*) override {
    navigator->closeNotificationWindow();
  }
  void windowController(PAWindowController*, PAViewController* current) override {
    navigator->setCurrent(current);
  }

  PAPanelNavigator* navigator = nullptr;
};

// One part of the application controller on its own: the surroundings of ControllerOnCore, the
// recording page factory, the status item on the fake tray and a panel navigator over them (no
// page delegates: the recording factory's pages call none). A test's own part goes in dropParts().
class ControllerPartFixture : public ControllerOnCore {
 protected:
  void SetUp() override {
    ControllerOnCore::SetUp();
    status_item_ =
        std::make_unique<PelorinStatusBarIcon>(&clicks_, std::make_unique<platform::FakeTrayHost>(tray_));
    navigator_ =
        std::make_unique<PAPanelNavigator>(&factory_, PAPanelNavigator::Delegates{.window = &reports_},
                                           status_item_.get(), QStringLiteral("<navigator>"));
    reports_.navigator = navigator_.get();
  }

  void TearDown() override {
    dropParts();
    navigator_.reset();
    status_item_.reset();
    test_wait::runPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ControllerOnCore::TearDown();
  }

  virtual void dropParts() {}

  PAPageKind shown() const {
    PAViewController* page = navigator_->current_view_controller();
    return page ? page->pageKind() : PAPageKind::Other;
  }
  bool panelOpen() const { return navigator_->window_controller()->windowIsOpen(); }
  // The program's sign-in flow on this fixture's parts, answering to `delegate`.
  std::unique_ptr<PASignInFlow> makeSignInFlow(PAMainControllerProtocol* delegate) {
    return std::make_unique<PASignInFlow>(PASignInFlow::Services{
        .delegate = delegate,
        .page_factory = &factory_,
        .navigator = navigator_.get(),
        .alert = alertRecorder(),
        .description = QStringLiteral("<flow>"),
    });
  }
  bool iconOpen() const { return status_item_->open(); }
  // The factory's log from now on.
  QStringList takeLog() { return std::exchange(factory_.log, {}); }

  FakePageFactory factory_;
  IgnoredClicks clicks_;
  PanelReports reports_;
  std::unique_ptr<PelorinStatusBarIcon> status_item_;
  std::unique_ptr<PAPanelNavigator> navigator_;
};

}  // namespace controller_test
