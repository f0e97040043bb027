/* Holds a key combination on the root window the way another desktop program would, so a test
 * can check what the program does when its shortcut is already taken.
 * usage: grab_key KEYSYM MODS   (MODS: any of "ctrl", "alt", "shift", "super" joined by '+')
 * Grabs every lock variant (none, Caps Lock, Num Lock, both), prints "grabbed" once the server
 * has accepted all of them (or "failed" and exits 1), then holds the grab until killed. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

static int on_error(Display* d, XErrorEvent* e) {
    (void)d;
    if (e->error_code == BadAccess) failures++;
    return 0;
}

static unsigned numlock_mask(Display* d) {
    KeyCode nl = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    unsigned mask = 0;
    for (int m = 0; m < 8; m++)
        for (int k = 0; k < map->max_keypermod; k++)
            if (nl && map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1u << m;
    XFreeModifiermap(map);
    return mask;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: grab_key KEYSYM MODS\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    KeySym sym = XStringToKeysym(argv[1]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
        fprintf(stderr, "no keycode for %s\n", argv[1]);
        return 1;
    }
    unsigned mods = 0;
    if (strstr(argv[2], "ctrl")) mods |= ControlMask;
    if (strstr(argv[2], "alt")) mods |= Mod1Mask;
    if (strstr(argv[2], "shift")) mods |= ShiftMask;
    if (strstr(argv[2], "super")) mods |= Mod4Mask;
    unsigned nl = numlock_mask(d);
    unsigned variants[4] = {0, LockMask, nl, nl | LockMask};
    XSetErrorHandler(on_error);
    Window root = DefaultRootWindow(d);
    for (int i = 0; i < 4; i++)
        XGrabKey(d, code, mods | variants[i], root, True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (failures) {
        printf("failed\n");
        fflush(stdout);
        return 1;
    }
    printf("grabbed\n");
    fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev); /* swallows the grabbed presses */
    }
}
