#pragma once

#include "platform/desktop/HotKeyService.h"

#include <map>
#include <set>
#include <utility>

namespace platform {

// Hot keys in memory: registrations are recorded, presses are made by the test, and
// combinations listed in `taken` answer Unavailable as if another program held them.
class FakeHotKeyService : public HotKeyService {
 public:
  void setHandler(Handler handler) override { handler_ = std::move(handler); }
  HotKeyResult registerHotKey(int id, HotKeyCombination combination) override {
    ++registrations;
    if (taken.count({combination.keysym, combination.modifiers})) {
      registered.erase(id);
      return HotKeyResult::Unavailable;
    }
    registered[id] = combination;
    return HotKeyResult::Registered;
  }
  void unregisterHotKey(int id) override { registered.erase(id); }
  void suspend() override { ++suspend_depth; }
  void resume() override {
    if (suspend_depth > 0) --suspend_depth;
  }

  // Presses the combination: the handler gets the identifier holding it, unless suspended.
  bool press(HotKeyCombination combination) {
    if (suspend_depth > 0) return false;
    for (const auto& [id, held] : registered) {
      if (held == combination) {
        if (handler_) handler_(id);
        return true;
      }
    }
    return false;
  }

  std::map<int, HotKeyCombination> registered;
  std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
  int suspend_depth = 0;
  int registrations = 0;

 private:
  Handler handler_;
};

}  // namespace platform
