// The floor the capture is measured against: the least a capture to a 1280x720 JPEG can do on
// X11. One thread: XShmGetImage of the root, an area (box) reduction of the BGRX pixels, and
// libjpeg-turbo compressing BGRX directly (the same work as tjCompress2). No RandR, no
// conversion pass, no base64.
#pragma once

#include <cstdio> // before jpeglib.h, which uses FILE

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <jpeglib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace floor_capture {

// One axis of the reduction. shot() keeps one of these for columns and one for rows, and area()
// fills it.
struct Area {
    // For each output sample: its first source sample, how many, and their weights (x256).
    std::vector<std::uint32_t> first, count;
    // A flat table: the weights of output sample i start at i * width, and only the first count[i]
    // slots of that row are read. The rest stay zero.
    std::vector<std::uint16_t> weights;
    std::uint32_t width = 0;
};

// Maps n source samples onto m outputs, and m must not be 0. For 1920 onto 1280, r is 1.5: output
// 0 covers 0 to 1.5 and takes samples 0 and 1 with weights 171 and 85; output 1 covers 1.5 to 3
// and takes samples 1 and 2 with 85 and 171.
inline Area area(std::uint32_t n, std::uint32_t m) {
    Area a;
    const double r = double(n) / m;
    // A span of length r that starts inside a sample touches at most this many samples: 3 for r =
    // 1.5.
    a.width = std::uint32_t(r) + 2;
    a.first.resize(m);
    a.count.resize(m);
    a.weights.assign(std::size_t(m) * a.width, 0);
    for (std::uint32_t i = 0; i < m; ++i) {
        const double lo = i * r, hi = (i + 1) * r;
        // Rounds hi up, but by slightly less than one, so an hi that floating point leaves a hair
        // above 3 still ends at 3 instead of pulling in another sample. The min keeps the last
        // span inside the source.
        std::uint32_t j0 = std::uint32_t(lo), j1 = std::min<std::uint32_t>(n, std::uint32_t(hi + 0.999999));
        a.first[i] = j0;
        a.count[i] = j1 - j0;
        int left = 256;
        for (std::uint32_t j = j0; j < j1; ++j) {
            const double cover = std::min<double>(j + 1, hi) - std::max<double>(j, lo);
            // The last sample takes whatever remains of 256 instead of its own rounded share, so
            // each row sums to exactly 256. The 16-bit sums in shot() depend on that.
            int w = j + 1 == j1 ? left : int(cover / r * 256 + 0.5);
            a.weights[std::size_t(i) * a.width + (j - j0)] = std::uint16_t(w);
            left -= w;
        }
    }
    return a;
}

class Capture {
  public:
    bool open() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_ || !XShmQueryExtension(dpy_)) return false;
        int s = DefaultScreen(dpy_);
        w_ = DisplayWidth(dpy_, s);
        h_ = DisplayHeight(dpy_, s);
        img_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, s), DefaultDepth(dpy_, s), ZPixmap, nullptr, &info_,
                               w_, h_);
        info_.shmid = shmget(IPC_PRIVATE, std::size_t(img_->bytes_per_line) * h_, IPC_CREAT | 0600);
        // The image and the segment record share one mapping, so what the server writes is read
        // straight from img_->data.
        info_.shmaddr = img_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        XShmAttach(dpy_, &info_);
        // Waits until the server has handled the attach, so that it holds the segment before the
        // id is marked for removal below.
        XSync(dpy_, False);
        // The segment lives on while it is attached and goes away with the last detach, even if
        // the process is killed before the destructor runs.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        return true;
    }
    // Also covers an open() that stopped early: img_ is then null and at most the display is
    // closed. The server's detach is requested while the connection is still open, and the mapping
    // is released by shmdt, not by the image.
    ~Capture() {
        if (img_) {
            XShmDetach(dpy_, &info_);
            XDestroyImage(img_);
            shmdt(info_.shmaddr);
        }
        if (dpy_) XCloseDisplay(dpy_);
    }

    // The root to an ow x oh JPEG at quality 72, 4:4:4 like ours.
    std::vector<std::uint8_t> shot(std::uint32_t ow, std::uint32_t oh) {
        XShmGetImage(dpy_, DefaultRootWindow(dpy_), img_, 0, 0, AllPlanes);
        // The size alone is enough to tell whether a table is stale, because w_ and h_ don't
        // change after open(). Repeated shots of one size reuse both tables.
        if (ax_.first.size() != ow) ax_ = area(std::uint32_t(w_), ow);
        if (ay_.first.size() != oh) ay_ = area(std::uint32_t(h_), oh);
        out_.resize(std::size_t(ow) * oh * 4);
        // Weights sum to 256, so a vertical sum of bytes fits 16 bits (and vectorises).
        std::vector<std::uint16_t> acc(std::size_t(w_) * 4);
        const auto* src = reinterpret_cast<const std::uint8_t*>(img_->data);
        for (std::uint32_t y = 0; y < oh; ++y) {
            std::fill(acc.begin(), acc.end(), 0);
            for (std::uint32_t k = 0; k < ay_.count[y]; ++k) {
                const std::uint16_t wk = ay_.weights[std::size_t(y) * ay_.width + k];
                // Steps by bytes_per_line because rows may be padded. Within a row the code counts
                // on four bytes per pixel.
                const std::uint8_t* s = src + std::size_t(img_->bytes_per_line) * (ay_.first[y] + k);
                std::uint16_t* a = acc.data();
                const std::size_t n = acc.size();
                for (std::size_t x = 0; x < n; ++x)
                    a[x] = std::uint16_t(a[x] + wk * s[x]);
            }
            std::uint8_t* o = &out_[std::size_t(y) * ow * 4];
            // The second pass works on the row already summed vertically, so each source row is
            // weighted once per output row and not once per output pixel.
            for (std::uint32_t x = 0; x < ow; ++x) {
                std::uint32_t c[4] = {0, 0, 0, 0};
                for (std::uint32_t k = 0; k < ax_.count[x]; ++k) {
                    const std::uint32_t wk = ax_.weights[std::size_t(x) * ax_.width + k];
                    const std::uint16_t* p = &acc[std::size_t(ax_.first[x] + k) * 4];
                    for (int ch = 0; ch < 4; ++ch)
                        c[ch] += wk * p[ch];
                }
                // Both passes scale by 256, so the shift by 16 undoes them and 32768 rounds to
                // nearest. White gives 255 * 256 * 256 + 32768, which shifts down to 255 and can't
                // overflow the byte.
                for (int ch = 0; ch < 4; ++ch)
                    o[x * 4 + ch] = std::uint8_t((c[ch] + 32768) >> 16);
            }
        }
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        // The standard handler ends the process on a fatal libjpeg error, which is why no call
        // below is checked.
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        // With a null buffer and size 0 the library allocates the output itself and grows it as
        // needed; the caller must free it.
        jpeg_mem_dest(&c, &buf, &size);
        c.image_width = ow;
        c.image_height = oh;
        c.input_components = 4;
        c.in_color_space = JCS_EXT_BGRX;
        // Reads in_color_space, so that has to be set first. It also resets the sampling factors,
        // so the 4:4:4 loop has to come after it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 72, TRUE);
        for (int i = 0; i < 3; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < oh) {
            JSAMPROW r = &out_[std::size_t(c.next_scanline) * ow * 4];
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        // buf and size are final only after jpeg_finish_compress, so the copy is made here, before
        // the buffer is freed.
        std::vector<std::uint8_t> jpeg(buf, buf + size);
        std::free(buf);
        jpeg_destroy_compress(&c);
        return jpeg;
    }

  private:
    Display* dpy_ = nullptr;
    XImage* img_ = nullptr;
    XShmSegmentInfo info_{};
    int w_ = 0, h_ = 0;
    Area ax_, ay_;
    // Kept between shots so that repeated captures of one size reuse the allocation.
    std::vector<std::uint8_t> out_;
};

} // namespace floor_capture
