#pragma once

#include <functional>
#include <memory>

namespace platform {

// Tells when a drag-and-drop drag runs anywhere on the desktop, so that a drop target of ours can
// appear for its length. On X11 every drag source takes the selection "XdndSelection" when a drag
// starts; the watcher asks XFixes for the owner changes of that selection and, from then on,
// watches the pointer's buttons: the drag has ended once they are all up. Drags that the program
// itself starts are not reported. Wayland shows a client nothing of other clients' drags: there
// the watcher is unavailable and never reports. Main thread only.
class DragWatcher {
 public:
  // true when a drag starts, false once it has ended.
  using Handler = std::function<void(bool dragging)>;

  virtual ~DragWatcher() = default;

  // Whether drags can be seen in this session.
  virtual bool available() const = 0;
  // Replaces the handler; an empty one stops the reports.
  virtual void setHandler(Handler handler) = 0;
  // A drag is running now.
  virtual bool dragging() const = 0;
};

// The watcher of this desktop session: X11 (XWayland included) with the XFixes extension, else an
// unavailable one.
std::unique_ptr<DragWatcher> makeDesktopDragWatcher();

}  // namespace platform
