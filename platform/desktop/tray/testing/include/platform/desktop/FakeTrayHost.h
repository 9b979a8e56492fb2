#pragma once

// A tray host that appears when the test says so, and an icon that records what it was given.

#include <platform/desktop/TrayIcon.h>

#include <QIcon>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

struct FakeTrayIconState {
  std::vector<QIcon> icons;  // every image set, in order
  bool animating = false;
  QString tool_tip;
  bool visible = false;
  QRect geometry;
  std::function<void()> click;
  QMenu* menu = nullptr;
  // Whether the icon docks as soon as it is shown, or only at dock().
  bool docks_when_shown = true;
  bool docked = false;
  std::function<void()> docked_handler;

  // The tray shows the icon (when it is shown).
  void dock() {
    if (docked || !visible) return;
    docked = true;
    if (docked_handler) docked_handler();
  }
  // The tray that showed the icon goes away.
  void undock() {
    if (!docked) return;
    docked = false;
    if (docked_handler) docked_handler();
  }
};

class FakeTrayIcon : public TrayIcon {
 public:
  FakeTrayIcon(TrayProtocol protocol, std::shared_ptr<FakeTrayIconState> state)
      : protocol_(protocol), state_(std::move(state)) {}
  ~FakeTrayIcon() override { state_->docked_handler = nullptr; }

  TrayProtocol protocol() const override { return protocol_; }
  void setIcon(const QIcon& icon) override { state_->icons.push_back(icon); }
  void setAnimating(bool animating) override { state_->animating = animating; }
  void setToolTip(const QString& text) override { state_->tool_tip = text; }
  void setVisible(bool visible) override {
    state_->visible = visible;
    if (!visible) state_->docked = false;
    if (visible && state_->docks_when_shown) state_->dock();
  }
  bool isVisible() const override { return state_->visible; }
  QRect geometry() const override { return state_->geometry; }
  bool docked() const override { return state_->docked; }
  void setDockedHandler(std::function<void()> handler) override {
    state_->docked_handler = std::move(handler);
  }
  void setActivationHandler(std::function<void()> handler) override { state_->click = std::move(handler); }
  void setContextMenu(QMenu* menu) override { state_->menu = menu; }

 private:
  TrayProtocol protocol_;
  std::shared_ptr<FakeTrayIconState> state_;
};

// Holds the request until appear() (or at once when made present).
class FakeTrayHost : public TrayHost {
 public:
  struct Shared {
    IconReady ready;
    std::shared_ptr<FakeTrayIconState> icon = std::make_shared<FakeTrayIconState>();
    TrayProtocol protocol = TrayProtocol::XEmbed;
    bool present = false;
    int requests = 0;

    void appear() {
      present = true;
      if (ready) {
        IconReady r = std::move(ready);
        ready = nullptr;
        r(std::make_unique<FakeTrayIcon>(protocol, icon));
      }
    }
  };

  explicit FakeTrayHost(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeTrayHost() override { shared_->ready = nullptr; }

  void makeIconWhenAvailable(IconReady ready) override {
    ++shared_->requests;
    shared_->ready = std::move(ready);
    if (shared_->present) shared_->appear();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
