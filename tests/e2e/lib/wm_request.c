/* Asks the window manager for what a user would do to a window, as EWMH client messages:
 *   wm_request ID close                    (_NET_CLOSE_WINDOW: the WM sends WM_DELETE_WINDOW)
 *   wm_request ID state add|remove|toggle ATOM [ATOM]   (_NET_WM_STATE, e.g. MAXIMIZED_VERT)
 *   wm_request ID activate                 (_NET_ACTIVE_WINDOW, as a pager would)
 *   wm_request 0 sync                      (a round trip through the window manager, below)
 *   wm_request 0 compositor                (exits 0 when a compositing manager owns _NET_WM_CM_S0)
 * ID is a window id in hex ("0x1a00007") or decimal. Exits 0 once the request is sent.
 *
 * "sync" asks for the frame extents of a window of its own (_NET_REQUEST_FRAME_EXTENTS) and waits
 * until the window manager has set them: the manager handles its events in order, so by then it
 * has handled every request another client sent before (a map, a state change). Exits 1 after
 * 10 s without an answer. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void send(Display* d, Window w, const char* type, long a0, long a1, long a2, long a3) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = a0;
    e.xclient.data.l[1] = a1;
    e.xclient.data.l[2] = a2;
    e.xclient.data.l[3] = a3;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

static long state_atom(Display* d, const char* name) {
    char full[128];
    snprintf(full, sizeof full, "_NET_WM_STATE_%s", name);
    return (long)XInternAtom(d, full, False);
}

static int wm_sync(Display* d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XSelectInput(d, w, PropertyChangeMask);
    send(d, w, "_NET_REQUEST_FRAME_EXTENTS", 0, 0, 0, 0);
    XFlush(d);
    for (int waited = 0; waited < 10000;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.atom == extents) return 0;
        }
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        if (poll(&p, 1, 100) == 0) waited += 100;
    }
    fprintf(stderr, "no answer from the window manager\n");
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: wm_request ID close|activate|state ...\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    Window w = (Window)strtoul(argv[1], NULL, 0);
    if (!strcmp(argv[2], "compositor")) {
        int owned = XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
        XCloseDisplay(d);
        return owned ? 0 : 1;
    }
    if (!strcmp(argv[2], "sync")) {
        int r = wm_sync(d);
        XCloseDisplay(d);
        return r;
    }
    if (!strcmp(argv[2], "close")) {
        send(d, w, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0, 0);
    } else if (!strcmp(argv[2], "activate")) {
        send(d, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0);
    } else if (!strcmp(argv[2], "state") && argc >= 5) {
        long action = !strcmp(argv[3], "remove") ? 0 : !strcmp(argv[3], "add") ? 1 : 2;
        send(d, w, "_NET_WM_STATE", action, state_atom(d, argv[4]), argc > 5 ? state_atom(d, argv[5]) : 0, 2);
    } else {
        fprintf(stderr, "unknown request\n");
        return 2;
    }
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
