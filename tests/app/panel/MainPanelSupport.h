/*
 * Supplies what the main panel tests share: a delegate that records each request together with the
 * page's height at that moment, and a fixture that builds panels on recording services. The height
 * is what lets a test prove that a request came only after the panel had shrunk. Token requests
 * are stored, so the test answers them itself.
 */
#pragma once

#include "PanelModel.h"
#include "PanelTestSupport.h"

#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinMainViewProtocol.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinMainViewController.h"

#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinUser.h>

#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/RecordingWorkspace.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace panel_test {

// The application controller's side of the main panel: records what the page asked for, and the
// content height the page had at that moment.
struct MainDelegate : PelorinMainViewProtocol {
  std::vector<std::string> calls;
  std::vector<double> heights_at_call;
  uint32_t clicked_user = 0;
  uint32_t copied_link = 0;
  PAViewController* page = nullptr;

  void record(const char* call) {
    calls.emplace_back(call);
    // -1 stands for no page or no content height yet, which keeps it apart from a real height of 0
    // after a shrink.
    heights_at_call.push_back(page && page->content_height() ? *page->content_height() : -1);
  }
  void userGotClicked(std::shared_ptr<PelorinUser> user) override {
    clicked_user = user ? user->id_() : 0;
    record("userGotClicked");
  }
  void sendGotClicked(PAViewController*) override { record("sendGotClicked"); }
  void makeLinkGotClicked(PAViewController*) override { record("makeLinkGotClicked"); }
  void copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction> link) override {
    copied_link = link ? link->id_() : 0;
    record("copyLinkToClipboard");
  }
  void settings(PAViewController*) override { record("settings"); }
  void reportAProblem(PAViewController*) override { record("reportAProblem"); }
  void logout(PAViewController*) override { record("logout"); }
  void quit(PAViewController*) override { record("quit"); }
};

// A main panel on recording services, with the metrics it sends and the token request it made.
class MainPanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is process-wide and captures this fixture, so TearDown must put the former one
    // back.
    previous_sink_ = PelorinMetricsManager::setSink(
        [this](const QString& event, const QString&, const QVariantMap&) { metrics.push_back(event); });
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    services.web_login_token = [this](PelorinLinkServices::TokenCompletion completion) {
      pending_token = std::move(completion);
    };
  }
  void TearDown() override { PelorinMetricsManager::setSink(previous_sink_); }

  // Shows and activates the page and runs the posted events, so the caller gets it ready for use.
  // The delegate keeps a plain pointer to the latest page only: after a second call the recorded
  // heights are those of the second page, which must outlive the requests it makes.
  std::unique_ptr<PelorinMainViewController> make(bool people) {
    auto page = std::make_unique<PelorinMainViewController>(&delegate, people, services);
    delegate.page = page.get();
    page->show();
    page->viewActive();
    test_wait::runPostedEvents();
    return page;
  }

  ClockScope time;
  SeededModel model;
  MainDelegate delegate;
  platform::RecordingWorkspace workspace;
  platform::MemoryClipboard clipboard;
  PelorinLinkServices services;
  PelorinLinkServices::TokenCompletion pending_token;
  std::vector<QString> metrics;

 private:
  PelorinMetricsManager::Sink previous_sink_;
};

}  // namespace panel_test
