#pragma once

namespace platform {

// Whether the desktop draws translucent windows translucent: on X11 a compositing manager owns the
// selection "_NET_WM_CM_S<screen>"; a Wayland compositor always composites. Without one, a
// translucent window shows black where it is clear. Main thread.
bool desktopCompositing();

}  // namespace platform
