#include "platform/desktop/DragWatcher.h"

#include <platform/Clock.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

// How often the pointer's buttons are read while a drag runs.
constexpr Duration kButtonPollInterval{100};

constexpr uint16_t kAnyButtonMask =
    XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;

class UnavailableDragWatcher : public DragWatcher {
 public:
  bool available() const override { return false; }
  void setHandler(Handler) override {}
  bool dragging() const override { return false; }
};

// Whether an X resource was made by the client whose connection set-up is `setup`: X hands each
// client a base and a mask, and every identifier the client makes lies in that range.
bool madeBy(const xcb_setup_t* setup, xcb_window_t window) {
  return setup && (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

class X11DragWatcher : public DragWatcher {
 public:
  explicit X11DragWatcher(xcb_connection_t* connection, int screen_number) : xcb_(connection) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb_));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return;
    root_ = screens.data->root;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb_, &xcb_xfixes_id);
    if (!extension || !extension->present) return;
    xfixes_first_event_ = extension->first_event;
    // The extension answers only clients that said which version they speak.
    xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
        xcb_, xcb_xfixes_query_version(xcb_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
    if (!version) return;
    std::free(version);

    static const std::string name = "XdndSelection";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        xcb_, xcb_intern_atom(xcb_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return;
    xdnd_selection_ = atom->atom;
    std::free(atom);

    xcb_xfixes_select_selection_input(xcb_, root_, xdnd_selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(xcb_);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(xcb_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
    available_ = true;
  }

  ~X11DragWatcher() override {
    poll_timer_.stop();
    notifier_.reset();
    xcb_disconnect(xcb_);
  }

  bool available() const override { return available_; }
  void setHandler(Handler handler) override { handler_ = std::move(handler); }
  bool dragging() const override { return dragging_; }

 private:
  void readEvents() {
    bool started = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
      if ((event->response_type & 0x7f) == xfixes_first_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection == xdnd_selection_ && notify->owner != XCB_NONE && !ours(notify->owner))
          started = true;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(xcb_)) {
      notifier_->setEnabled(false);
      return;
    }
    if (started) dragStarted();
  }

  // Drags of the program's own windows (Qt's X connection) and of this connection.
  bool ours(xcb_window_t owner) const {
    if (madeBy(xcb_get_setup(xcb_), owner)) return true;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
      return x11->connection() && madeBy(xcb_get_setup(x11->connection()), owner);
    return false;
  }

  void dragStarted() {
    if (!dragging_) {
      dragging_ = true;
      poll_timer_ = clock()->repeating(kButtonPollInterval, [this] { pollButtons(); });
      if (handler_) handler_(true);
    }
  }

  void pollButtons() {
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(xcb_, xcb_query_pointer(xcb_, root_), nullptr);
    const bool pressed = pointer && (pointer->mask & kAnyButtonMask);
    std::free(pointer);
    if (pressed) return;
    poll_timer_.stop();
    dragging_ = false;
    if (handler_) handler_(false);
  }

  xcb_connection_t* xcb_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t xdnd_selection_ = XCB_NONE;
  uint8_t xfixes_first_event_ = 0;
  bool available_ = false;
  bool dragging_ = false;
  Handler handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
  Timer poll_timer_;
};

}  // namespace

std::unique_ptr<DragWatcher> makeDesktopDragWatcher() {
  // Only X11 tells a client about other clients' drags. Under a Wayland compositor XWayland would
  // show the X clients' drags alone, so a program on the Wayland platform does not watch (the
  // program prefers xcb there, where it watches like on X11).
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
      !qEnvironmentVariableIsSet("DISPLAY"))
    return std::make_unique<UnavailableDragWatcher>();
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return std::make_unique<UnavailableDragWatcher>();
  }
  auto watcher = std::make_unique<X11DragWatcher>(connection, screen_number);
  if (!watcher->available()) return std::make_unique<UnavailableDragWatcher>();
  return watcher;
}

}  // namespace platform
