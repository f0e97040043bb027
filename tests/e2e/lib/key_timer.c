/* Sends key combinations through XTest and says when each went out, so a bench can time what the
 * program does with a key from the moment it was sent rather than from a tool's start.
 * usage: key_timer   then one combination a line on stdin ("ctrl+alt+q"); for each it presses the
 * keys in order, releases them in reverse, waits for the server (XSync) and prints
 * "sent <wall clock ms, 3 decimals>" taken just before the first press. "ready" once connected. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static KeySym keysym_of(const char* name) {
    if (!strcmp(name, "ctrl")) return XK_Control_L;
    if (!strcmp(name, "alt")) return XK_Alt_L;
    if (!strcmp(name, "shift")) return XK_Shift_L;
    if (!strcmp(name, "super")) return XK_Super_L;
    return XStringToKeysym(name);
}

int main(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    int ev, er, major, minor;
    if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
        fprintf(stderr, "no XTest\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        KeyCode codes[8];
        int n = 0;
        for (char* part = strtok(line, "+"); part && n < 8; part = strtok(NULL, "+")) {
            KeySym sym = keysym_of(part);
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
            if (!code) {
                printf("failed no keycode for %s\n", part);
                fflush(stdout);
                n = -1;
                break;
            }
            codes[n++] = code;
        }
        if (n <= 0) continue;
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        for (int i = 0; i < n; i++)
            XTestFakeKeyEvent(d, codes[i], True, CurrentTime);
        for (int i = n - 1; i >= 0; i--)
            XTestFakeKeyEvent(d, codes[i], False, CurrentTime);
        XSync(d, False);
        printf("sent %.3f\n", (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6);
        fflush(stdout);
    }
    XCloseDisplay(d);
    return 0;
}
