/* The floor for the start-up benchmarks: a bare Xlib window with the program's
 * caption, mapped as soon as it is made, and kept until a signal ends it or a
 * window manager's close (WM_DELETE_WINDOW) does. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const char caption[] = "Varnolt v2.0";
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = XDefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, XRootWindow(display, screen), 0, 0, 420, 200, 0,
                                              XBlackPixel(display, screen), XWhitePixel(display, screen));
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    (const unsigned char*)caption, (int)strlen(caption));
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);
    XFlush(display);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == deleteWindow) {
            XCloseDisplay(display);
            return 0;
        }
    }
}
