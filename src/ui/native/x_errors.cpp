#include "ui/native/x_errors.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// Last: Xlib's macros (Status, None) clash with other headers.
#include <X11/Xlib.h>

namespace nyro::ui::native {
namespace {

// GTK's handler, which every other error reaches, and the RENDER extension's numbers. Written
// once on the window's thread before any error can arrive; read on that thread only (Xlib
// reports errors on the thread that reads the connection, which is GTK's).
XErrorHandler gtk_handler = nullptr;
int render_major = -1, render_first_error = -1;

// Requests that named the window, or the pixmaps, graphics contexts and pictures drawn for it,
// after it was gone.
bool about_a_lost_window(const XErrorEvent& error) {
  if (error.error_code == BadWindow || error.error_code == BadDrawable ||
      error.error_code == BadPixmap || error.error_code == BadGC)
    return true;
  constexpr int kBadPicture = 1;  // RENDER's first error
  return render_major >= 0 && error.request_code == render_major &&
         error.error_code == render_first_error + kBadPicture;
}

int on_x_error(Display* display, XErrorEvent* error) {
  if (about_a_lost_window(*error)) return 0;
  return gtk_handler != nullptr ? gtk_handler(display, error) : 0;
}

}  // namespace

void tolerate_lost_windows() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || gtk_handler != nullptr) return;
  int event_base = 0;
  if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "RENDER", &render_major,
                       &event_base, &render_first_error))
    render_major = -1;
  gtk_handler = XSetErrorHandler(on_x_error);
}

}  // namespace nyro::ui::native
