#pragma once

#include "platform/desktop/HotKeyService.h"

#include <map>
#include <memory>

namespace platform {

// Hot keys on X11: each combination is grabbed on the root window of Qt's own X connection, once
// for every state of the lock modifiers (Caps Lock and Num Lock), and its presses are read from
// Qt's native event stream. A grab that another client holds fails with BadAccess, answered
// Unavailable. Without an X11 connection (Wayland, offscreen) every registration answers
// Unsupported. The connection ends with the application object: drop the service before it; one
// that outlives it never touches the connection again. Main thread.
class X11HotKeyService : public HotKeyService {
 public:
  X11HotKeyService();
  ~X11HotKeyService() override;

  void setHandler(Handler handler) override;
  HotKeyResult registerHotKey(int id, HotKeyCombination combination) override;
  void unregisterHotKey(int id) override;
  void suspend() override;
  void resume() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
