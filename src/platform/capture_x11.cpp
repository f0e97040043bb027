// Capture over a connection of its own (pool threads, one grab at a time under its mutex, held for
// the whole grab), with one shared memory segment kept for the next grab of the same size.
#include "platform/capture.hpp"
#include "platform/x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::platform {

using media::convert_pixels32;
using media::RgbImage;

std::optional<std::size_t> choose_monitor(std::span<const MonitorRect> monitors) {
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary) return i;
    if (monitors.empty()) return std::nullopt;
    return 0;
}

namespace {

// The image, its segment and the server's side of it, built and dropped together. attached turns
// true only once the server has accepted the segment, so drop_shm knows whether there is anything
// to detach there.
struct Shm {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;
};

// State that outlives a grab. Callers lock mutex before touching anything else here; the methods
// take no lock themselves.
struct CaptureConnection {
    std::mutex mutex;
    Display* dpy = nullptr;
    bool tried = false;
    bool shm_ok = false;
    Shm shm;
    std::vector<std::uint8_t> spare; // the last grab's RGB buffer, given back

    Display* open() {
        // One attempt per process: a failed open is remembered, and later calls get null again
        // without retrying.
        if (!tried) {
            tried = true;
            dpy = XOpenDisplay(nullptr);
            if (dpy) own_x_errors(dpy);
            // Shared memory only works for a client on the server's own machine.
            if (dpy) {
                const char* name = DisplayString(dpy);
                // ":0" and "unix:0" count as local, "localhost:10.0" does not. A local name is no
                // proof, so shm_image still checks that the server accepts the segment.
                bool local = name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
                shm_ok = local && XShmQueryExtension(dpy);
            }
        }
        return dpy;
    }

    // Works from any half-built state, since each step tests its own field, and the final reset
    // makes a second call do nothing. The server is made to let go first, and XSync waits for
    // that, before the image and the mapping disappear.
    void drop_shm() {
        if (shm.attached) {
            XShmDetach(dpy, &shm.info);
            XSync(dpy, False);
        }
        if (shm.image) XDestroyImage(shm.image);
        if (shm.info.shmaddr) shmdt(shm.info.shmaddr);
        shm = Shm{};
    }

    XImage* shm_image(std::uint32_t w, std::uint32_t h) {
        // Same size as last time: the segment is reused, and the next XShmGetImage overwrites its
        // pixels.
        if (shm.image && std::uint32_t(shm.image->width) == w && std::uint32_t(shm.image->height) == h)
            return shm.image;
        drop_shm();
        int screen = DefaultScreen(dpy);
        // The image keeps a pointer to shm.info, so info must stay at this address while the image
        // lives; the static connection ensures that.
        XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                                      nullptr, &shm.info, w, h);
        if (!img) return nullptr;
        shm.image = img;
        // Sized by bytes_per_line, which includes row padding: 7680 bytes a row by 1080 rows makes
        // 8294400 bytes.
        shm.info.shmid =
            shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
        if (shm.info.shmid < 0) {
            drop_shm();
            return nullptr;
        }
        void* addr = shmat(shm.info.shmid, nullptr, 0);
        // Marked for removal at once: it goes when the last attachment does, even on a crash.
        shmctl(shm.info.shmid, IPC_RMID, nullptr);
        if (addr == reinterpret_cast<void*>(-1)) {
            // shmat fails with -1, not null; drop_shm would hand any non-null address to shmdt.
            shm.info.shmaddr = nullptr;
            drop_shm();
            return nullptr;
        }
        shm.info.shmaddr = img->data = static_cast<char*>(addr);
        // The server writes the pixels into the segment, so it needs write access.
        shm.info.readOnly = False;
        if (!XShmAttach(dpy, &shm.info)) {
            drop_shm();
            return nullptr;
        }
        // An attach error arrives asynchronously; the round trip brings it in before take_x_error
        // looks.
        XSync(dpy, False);
        // Refused by the server (another machine or another IPC namespace): no shared memory.
        if (take_x_error(dpy)) {
            drop_shm();
            return nullptr;
        }
        shm.attached = true;
        return img;
    }
};

CaptureConnection& capture_connection() {
    static CaptureConnection c;
    return c;
}

// The monitors as the capture needs them, from the one listing.
std::expected<std::vector<MonitorRect>, std::string> monitor_rects(Display* d) {
    auto listed = monitors_on(d, false);
    if (!listed) return std::unexpected(listed.error());
    std::vector<MonitorRect> out;
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    for (const auto& m : *listed)
        out.push_back(MonitorRect{m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                                  static_cast<std::uint32_t>(std::max(m.height, 0)), m.primary, m.id});
    return out;
}

int channel_shift(unsigned long mask) {
    // 0xff0000 gives 16. An empty mask gives 0, because countr_zero(0) is the full bit width, and
    // shifting by that is undefined.
    return mask ? std::countr_zero(mask) : 0;
}

bool byte_channels(const XImage* img) {
    auto ok = [](unsigned long m) {
        // 0xff0000 passes; 0xf800 leaves 0x1f and 0x3ff00000 leaves 0x3ff after the shift, so both
        // go to convert_generic.
        return m && (m >> channel_shift(m)) == 0xff && channel_shift(m) % 8 == 0;
    };
    return img->bits_per_pixel == 32 && ok(img->red_mask) && ok(img->green_mask) && ok(img->blue_mask);
}

// Any other visual: channel by channel through the masks, scaled to 8 bits.
void convert_generic(XImage* img, RgbImage& out) {
    auto scale = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        if (!mask) return 0;
        int shift = channel_shift(mask);
        unsigned long max = mask >> shift;
        // For the 5-bit mask 0xf800, a channel value of 16 gives 16 * 255 / 31 = 131, and 31 gives
        // 255.
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            unsigned long p = XGetPixel(img, int(x), int(y));
            std::uint8_t* o = &out.pixels[(std::size_t(y) * out.width + x) * 3];
            o[0] = scale(p, img->red_mask);
            o[1] = scale(p, img->green_mask);
            o[2] = scale(p, img->blue_mask);
        }
}

void fill_masks(Display* d, XImage* img) {
    // XShm and XGetImage images of a TrueColor visual carry the masks; fill them in if not.
    if (!img->red_mask && !img->green_mask && !img->blue_mask) {
        Visual* v = DefaultVisual(d, DefaultScreen(d));
        img->red_mask = v->red_mask;
        img->green_mask = v->green_mask;
        img->blue_mask = v->blue_mask;
    }
}

RgbImage to_rgb(Display* d, XImage* img, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& spare) {
    fill_masks(d, img);
    RgbImage out;
    out.width = w;
    out.height = h;
    // Takes over the spare's capacity, so resize allocates only when this grab needs more. spare
    // stays empty until recycle_grab returns a buffer.
    out.pixels = std::move(spare);
    out.pixels.resize(std::size_t(w) * h * 3);
    if (byte_channels(img))
        convert_pixels32(reinterpret_cast<const std::uint8_t*>(img->data), std::size_t(img->bytes_per_line),
                         img->byte_order == MSBFirst, channel_shift(img->red_mask),
                         channel_shift(img->green_mask), channel_shift(img->blue_mask), out);
    else
        convert_generic(img, out);
    return out;
}

} // namespace

std::expected<Grab, std::string> grab_primary_monitor() {
    auto& c = capture_connection();
    std::lock_guard lock(c.mutex);
    Display* d = c.open();
    if (!d) return std::unexpected(std::string("cannot open display"));
    auto monitors = monitor_rects(d);
    if (!monitors) return std::unexpected(monitors.error());
    auto pick = choose_monitor(*monitors);
    if (!pick) return std::unexpected(std::string("no monitor"));
    MonitorRect m = (*monitors)[*pick];
    // The monitor as RandR reports it may reach past the root after a mode change: clip.
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    // A monitor 1280 wide at x = 1280 on a 1920 root keeps 640 columns; one that starts beyond the
    // root keeps 0 and is refused below.
    std::uint32_t w = static_cast<std::uint32_t>(std::clamp<long>(long(sw) - m.x, 0, m.width));
    std::uint32_t h = static_cast<std::uint32_t>(std::clamp<long>(long(sh) - m.y, 0, m.height));
    if (w == 0 || h == 0 || m.x < 0 || m.y < 0) return std::unexpected(std::string("Get RGBA data failed"));
    // The returned monitor carries the clipped size, matching the image.
    m.width = w;
    m.height = h;

    if (c.shm_ok) {
        if (XImage* img = c.shm_image(w, h)) {
            if (XShmGetImage(d, DefaultRootWindow(d), img, m.x, m.y, AllPlanes) && !take_x_error(d))
                return Grab{m, to_rgb(d, img, w, h, c.spare)};
        }
        // Shared memory refused once: plain requests from now on.
        c.drop_shm();
        c.shm_ok = false;
    }
    XImage* img = XGetImage(d, DefaultRootWindow(d), m.x, m.y, w, h, AllPlanes, ZPixmap);
    // Failure shows as a null image; this clears the error flag, including one left when
    // XShmGetImage returned False and && skipped the call above.
    take_x_error(d);
    if (!img) return std::unexpected(std::string("Get RGBA data failed"));
    std::unique_ptr<XImage, int (*)(XImage*)> owned(img, [](XImage* i) { return XDestroyImage(i); });
    return Grab{m, to_rgb(d, img, w, h, c.spare)};
}

void recycle_grab(Grab&& grab) {
    auto& c = capture_connection();
    std::lock_guard lock(c.mutex);
    // A larger spare stays, so of two grabs returned in turn the bigger buffer survives.
    if (grab.image.pixels.capacity() > c.spare.capacity()) c.spare = std::move(grab.image.pixels);
}

std::expected<std::pair<int, int>, std::string> monitor_origin(const MonitorRect& monitor) {
    auto& c = capture_connection();
    std::lock_guard lock(c.mutex);
    Display* d = c.open();
    if (!d) return std::unexpected(std::string("cannot open display"));
    auto monitors = monitor_rects(d);
    if (!monitors) return std::unexpected(monitors.error());
    // Compared by name atom, as position and size may have changed since the grab.
    for (const auto& m : *monitors)
        if (m.name == monitor.name) return std::pair{m.x, m.y};
    return std::unexpected(std::string("monitor gone"));
}

} // namespace tavrin::platform
