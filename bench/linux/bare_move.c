/* The floor for the command line's start: a bare Xlib program that connects,
 * moves the pointer once through XTest and exits. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) return 1;
    XTestFakeMotionEvent(display, DefaultScreen(display), 150, 150, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
