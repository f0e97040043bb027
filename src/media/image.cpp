#include "media/image.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

namespace tavrin::media {

namespace {

// Rows of work below which another thread costs more to wake than it saves.
constexpr std::uint32_t MIN_ROWS_PER_THREAD = 64;

// Runs fn(begin, end) over [0, n) in chunks taken in order from a counter, by the caller and as
// many workers as there are chunks of at least `min_rows` rows.
template <class Fn> void parallel_rows(std::uint32_t n, WorkerPool& pool, std::uint32_t min_rows, Fn fn) {
    const std::uint32_t useful = std::max<std::uint32_t>(n / std::max(min_rows, 1u), 1);
    const unsigned t = std::min<unsigned>(pool.size(), useful);
    if (t <= 1) {
        fn(0u, n);
        return;
    }
    // A few chunks per thread, so one that starts late still finds work.
    const std::uint32_t chunks = std::min<std::uint32_t>(n, t * 4);
    const std::uint32_t step = (n + chunks - 1) / chunks;
    std::atomic<std::uint32_t> next{0};
    auto work = [&]() noexcept {
        for (std::uint32_t b; (b = next.fetch_add(step)) < n;)
            fn(b, std::min(n, b + step));
    };
    pool.run(t - 1, work, work);
}

// Taps of one pass from n to m samples.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights; // `width` weights per output sample
    std::uint32_t width = 0;
};

// Drops the zero weights at both ends of every sample's taps: adding a zero product leaves a
// (non-negative) float sum as it was, so the results stay the same with fewer taps to run.
void trim_zero_taps(Taps& t) {
    const std::size_t m = t.first.size();
    std::vector<std::uint32_t> skip(m);
    std::uint32_t width = 1;
    for (std::size_t i = 0; i < m; ++i) {
        const float* w = &t.weights[i * t.width];
        std::uint32_t lo = 0, hi = t.count[i];
        while (hi > 1 && w[hi - 1] == 0.0f)
            --hi;
        while (lo + 1 < hi && w[lo] == 0.0f)
            ++lo;
        skip[i] = lo;
        t.first[i] += lo;
        t.count[i] = hi - lo;
        width = std::max(width, hi - lo);
    }
    std::vector<float> kept(m * width, 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        std::copy_n(&t.weights[i * t.width + skip[i]], t.count[i], &kept[i * width]);
    t.weights = std::move(kept);
    t.width = width;
}

Taps make_taps(std::uint32_t n, std::uint32_t m) {
    Taps t;
    double ratio = double(n) / double(m);
    double stretch = std::max(1.0, ratio);
    // Widest tap range over all samples (floor/ceil around the centre).
    t.width = 1;
    for (std::uint32_t i = 0; i < m; ++i) {
        double c = (i + 0.5) * ratio;
        long lo = std::max(static_cast<long>(std::floor(c - stretch)), 0L);
        long hi = std::min(static_cast<long>(std::ceil(c + stretch)), long(n) - 1);
        if (hi >= lo) t.width = std::max(t.width, static_cast<std::uint32_t>(hi - lo + 1));
    }
    t.first.resize(m);
    t.count.resize(m);
    t.weights.assign(std::size_t(m) * t.width, 0.0f);
    for (std::uint32_t i = 0; i < m; ++i) {
        double centre = (i + 0.5) * ratio;
        long lo = static_cast<long>(std::floor(centre - stretch));
        long hi = static_cast<long>(std::ceil(centre + stretch));
        lo = std::clamp(lo, 0L, long(n) - 1);
        hi = std::clamp(hi, lo, long(n) - 1);
        std::uint32_t cnt = std::min<std::uint32_t>(static_cast<std::uint32_t>(hi - lo + 1), t.width);
        float* w = &t.weights[std::size_t(i) * t.width];
        double sum = 0;
        for (std::uint32_t k = 0; k < cnt; ++k) {
            double d = std::abs((double(lo + k) - (centre - 0.5)) / stretch);
            double v = d < 1 ? 1 - d : 0;
            w[k] = static_cast<float>(v);
            sum += v;
        }
        if (sum > 0) {
            for (std::uint32_t k = 0; k < cnt; ++k)
                w[k] = static_cast<float>(w[k] / sum);
        } else {
            // Nothing under the kernel: take the sample nearest the centre.
            long j = std::clamp(static_cast<long>(centre), lo, lo + long(cnt) - 1);
            w[j - lo] = 1.0f;
        }
        t.first[i] = static_cast<std::uint32_t>(lo);
        t.count[i] = cnt;
    }
    trim_zero_taps(t);
    return t;
}

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// Clamped to 0..255 (NaN to 0) and rounded half away from zero, four at a time without branches.
// The integer part and the remainder of a float below 2^24 are exact, so this is the same as
// adding 0.5 in double and truncating.
std::uint8_t to_byte(float v) {
    float f = v > 0.0f ? v : 0.0f;
    f = f < 255.0f ? f : 255.0f;
    int whole = static_cast<int>(f);
    return static_cast<std::uint8_t>(whole + ((f - static_cast<float>(whole)) >= 0.5f ? 1 : 0));
}

void to_bytes(const float* v, std::uint8_t* o, std::size_t n) {
    const Float4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255}, half = {0.5f, 0.5f, 0.5f, 0.5f};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 f;
        std::memcpy(&f, v + i, sizeof f);
        f = f > zero ? f : zero;
        f = f < top ? f : top;
        Int4 whole = __builtin_convertvector(f, Int4);
        whole -= (f - __builtin_convertvector(whole, Float4)) >= half; // true is -1
        for (int k = 0; k < 4; ++k)
            o[i + k] = static_cast<std::uint8_t>(whole[k]);
    }
    for (; i < n; ++i)
        o[i] = to_byte(v[i]);
}

} // namespace

namespace {

// One output row at a time: its vertical pass into a row of floats, then the horizontal pass of
// that row. The arithmetic per sample is that of two whole passes, without the large buffer: each
// sum adds its products in tap order, starting from zero, as the passes did.
class Resampler {
  public:
    Resampler(const RgbImage& src, std::uint32_t width, std::uint32_t height)
        : src_(src), width_(width), vt_(make_taps(src.height, height)), ht_(make_taps(src.width, width)),
          row_(std::size_t(src.width) * 3) {}

    // Multiply-adds of one output row: its vertical pass over a source row, its horizontal pass.
    double row_cost() const { return double(vt_.width) * double(row_) + double(ht_.width) * width_ * 3.0; }

    // The vertical sums (with room past the row's end, as the last sample reads a whole vector
    // of its last tap) and then the horizontal sums of one row.
    std::vector<float> scratch() const {
        return std::vector<float>(row_ + 4 + std::size_t(width_) * 3 + 4, 0.0f);
    }

    void row(std::uint32_t y, float* m, std::uint8_t* o) const {
        switch (vt_.count[y]) {
        case 1:
            vertical<1>(y, m);
            break;
        case 2:
            vertical<2>(y, m);
            break;
        case 3:
            vertical<3>(y, m);
            break;
        case 4:
            vertical<4>(y, m);
            break;
        default:
            vertical<0>(y, m);
            break;
        }
        float* h = m + row_ + 4;
        // A fixed tap count lets the compiler unroll the inner loop for the usual widths.
        switch (ht_.width) {
        case 1:
            horizontal<1>(m, h);
            break;
        case 2:
            horizontal<2>(m, h);
            break;
        case 3:
            horizontal<3>(m, h);
            break;
        case 4:
            horizontal<4>(m, h);
            break;
        default:
            horizontal<0>(m, h);
            break;
        }
        to_bytes(h, o, std::size_t(width_) * 3);
    }

  private:
    template <std::uint32_t N> void vertical(std::uint32_t y, float* m) const {
        const std::uint32_t n = N ? N : vt_.count[y];
        const float* w = &vt_.weights[std::size_t(y) * vt_.width];
        const std::uint8_t* s = &src_.pixels[row_ * vt_.first[y]];
        if constexpr (N != 0) {
            for (std::size_t x = 0; x < row_; ++x) {
                float acc = 0.0f;
                for (std::uint32_t k = 0; k < N; ++k)
                    acc += w[k] * float(s[row_ * k + x]);
                m[x] = acc;
            }
        } else {
            std::fill(m, m + row_, 0.0f);
            for (std::uint32_t k = 0; k < n; ++k) {
                const float wk = w[k];
                const std::uint8_t* r = s + row_ * k;
                for (std::size_t x = 0; x < row_; ++x)
                    m[x] += wk * float(r[x]);
            }
        }
    }

    // The three channels of a pixel as the first lanes of one vector: each lane is the scalar
    // sum of its channel, in the same order.
    template <std::uint32_t N> void horizontal(const float* m, float* h) const {
        const std::uint32_t n = N ? N : ht_.width;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const float* hw = &ht_.weights[std::size_t(x) * ht_.width];
            const float* p = m + std::size_t(ht_.first[x]) * 3;
            Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
            for (std::uint32_t k = 0; k < n; ++k) {
                Float4 v;
                std::memcpy(&v, p + k * 3, sizeof v);
                const Float4 wk = {hw[k], hw[k], hw[k], hw[k]};
                acc += wk * v;
            }
            std::memcpy(h + std::size_t(x) * 3, &acc, sizeof acc); // the fourth lane is overwritten next
        }
    }

    const RgbImage& src_;
    std::uint32_t width_;
    Taps vt_, ht_;
    std::size_t row_;
};

} // namespace

RgbImage resize(const RgbImage& src, std::uint32_t width, std::uint32_t height, WorkerPool& pool) {
    if (src.width == width && src.height == height) return src;
    RgbImage out(width, height);
    if (src.width == 0 || src.height == 0 || width == 0 || height == 0) return out;
    const Resampler rs(src, width, height);
    const std::size_t orow = std::size_t(width) * 3;
    parallel_rows(height, pool, MIN_ROWS_PER_THREAD, [&](std::uint32_t b, std::uint32_t e) {
        auto mid = rs.scratch();
        for (std::uint32_t y = b; y < e; ++y)
            rs.row(y, mid.data(), &out.pixels[orow * y]);
    });
    return out;
}

RgbImage crop(const RgbImage& src, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    x = std::min(x, src.width);
    y = std::min(y, src.height);
    w = std::min(w, src.width - x);
    h = std::min(h, src.height - y);
    RgbImage out(w, h);
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* s = &src.pixels[(std::size_t(y + r) * src.width + x) * 3];
        std::copy(s, s + std::size_t(w) * 3, &out.pixels[std::size_t(r) * w * 3]);
    }
    return out;
}

void convert_pixels32(const std::uint8_t* src, std::size_t stride, bool msb_first, int red_shift,
                      int green_shift, int blue_shift, RgbImage& out, WorkerPool& pool) {
    // Byte index of each channel inside the 4 bytes of a pixel.
    auto index = [msb_first](int shift) { return msb_first ? 3 - shift / 8 : shift / 8; };
    const int ri = index(red_shift), gi = index(green_shift), bi = index(blue_shift);
    // Fixed byte positions for the usual BGRX layout, so the compiler can unroll and vectorise.
    auto rows = [&]<int R, int G, int B>(std::uint32_t b, std::uint32_t e) {
        const int r = R < 0 ? ri : R, g = G < 0 ? gi : G, bl = B < 0 ? bi : B;
        for (std::uint32_t y = b; y < e; ++y) {
            const std::uint8_t* s = src + stride * y;
            std::uint8_t* o = &out.pixels[std::size_t(y) * out.width * 3];
            for (std::uint32_t x = 0; x < out.width; ++x) {
                o[x * 3] = s[x * 4 + r];
                o[x * 3 + 1] = s[x * 4 + g];
                o[x * 3 + 2] = s[x * 4 + bl];
            }
        }
    };
    const bool bgrx = ri == 2 && gi == 1 && bi == 0;
    // A plain copy, bound by memory: a few threads move it as fast as many, so each takes at
    // least 2 MiB of source.
    const std::uint32_t min_rows =
        std::max<std::uint32_t>(MIN_ROWS_PER_THREAD, (1u << 21) / std::max(out.width * 4, 1u));
    parallel_rows(out.height, pool, min_rows, [&](std::uint32_t b, std::uint32_t e) {
        if (bgrx)
            rows.template operator()<2, 1, 0>(b, e);
        else
            rows.template operator()<-1, -1, -1>(b, e);
    });
}

namespace {

// Everything libjpeg's error exit can leave changed lives here, outside the function that calls
// setjmp: after the jump nothing is read from that function's own locals (no volatile needed).
struct JpegJob {
    jpeg_compress_struct c{};
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char text[JMSG_LENGTH_MAX] = {};
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // The next row; never throws (it only waits for a band to be ready).
    const std::uint8_t* (*row_at)(void* ctx, std::uint32_t y) noexcept = nullptr;
    void* ctx = nullptr;
};

static_assert(std::is_standard_layout_v<JpegJob>);

// The error exit: the message is kept and control returns to run_jpeg's setjmp. Only C frames
// (libjpeg's) lie between the two, so no destructor is skipped and no exception crosses them.
[[noreturn]] void on_jpeg_error(j_common_ptr c) {
    auto* job = reinterpret_cast<JpegJob*>(reinterpret_cast<char*>(c->err) - offsetof(JpegJob, mgr));
    c->err->format_message(c, job->text);
    std::longjmp(job->jump, 1);
}

// No objects with destructors here: this is the frame the error exit jumps back into.
bool run_jpeg(JpegJob& job, std::uint32_t width, std::uint32_t height, int quality) {
    job.c.err = jpeg_std_error(&job.mgr);
    job.mgr.error_exit = on_jpeg_error;
    if (setjmp(job.jump)) return false;
    jpeg_create_compress(&job.c);
    jpeg_mem_dest(&job.c, &job.buf, &job.size);
    job.c.image_width = width;
    job.c.image_height = height;
    job.c.input_components = 3;
    job.c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&job.c);
    jpeg_set_quality(&job.c, quality, TRUE);
    job.c.write_JFIF_header = TRUE;
    job.c.JFIF_major_version = 1;
    job.c.JFIF_minor_version = 2;
    job.c.density_unit = 0;
    job.c.X_density = 1;
    job.c.Y_density = 1;
    job.c.optimize_coding = FALSE;
    for (int i = 0; i < 3; ++i) {
        job.c.comp_info[i].h_samp_factor = 1;
        job.c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&job.c, TRUE);
    while (job.c.next_scanline < job.c.image_height) {
        JSAMPROW r = const_cast<JSAMPROW>(job.row_at(job.ctx, job.c.next_scanline));
        jpeg_write_scanlines(&job.c, &r, 1);
    }
    jpeg_finish_compress(&job.c);
    return true;
}

// The encoder over rows handed out by `row_at` in order (it may wait for a row to be ready). A
// libjpeg error comes back as its message.
template <class RowAt>
std::expected<std::vector<std::uint8_t>, std::string> encode_rows(std::uint32_t width, std::uint32_t height,
                                                                  int quality, RowAt row_at) {
    static_assert(std::is_nothrow_invocable_v<RowAt&, std::uint32_t>);
    JpegJob job;
    job.ctx = &row_at;
    job.row_at = [](void* ctx, std::uint32_t y) noexcept -> const std::uint8_t* {
        return (*static_cast<RowAt*>(ctx))(y);
    };
    const bool ok = run_jpeg(job, width, height, quality);
    std::unique_ptr<unsigned char, void (*)(void*)> buf(job.buf, std::free);
    jpeg_destroy_compress(&job.c); // safe on a zeroed struct too: the exit may come before creation ends
    if (!ok) return std::unexpected(std::string(job.text));
    return std::vector<std::uint8_t>(buf.get(), buf.get() + job.size);
}

bool encodable(std::uint32_t w, std::uint32_t h) {
    return w > 0 && h > 0 && w <= 65500 && h <= 65500;
}

// Helpers that keep the resampling ahead of the encoder, and no more: libjpeg-turbo encodes a byte
// of a row in about the time of 8 of the resampler's multiply-adds (measured on x86-64), and this
// thread resamples whatever the helpers leave. A light resampling (a zoom's enlargement) takes
// no helper at all.
unsigned resample_helpers(const Resampler& rs, std::uint32_t width, const WorkerPool& pool) {
    constexpr double ENCODE_COST_PER_BYTE = 8.0;
    const double need = std::round(rs.row_cost() / (ENCODE_COST_PER_BYTE * width * 3.0));
    return static_cast<unsigned>(std::clamp(need, 0.0, double(pool.size() - 1)));
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage& img, int quality) {
    const std::size_t row = std::size_t(img.width) * 3;
    return encode_rows(img.width, img.height, quality,
                       [&](std::uint32_t y) noexcept { return img.pixels.data() + row * y; });
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_resized(const RgbImage& src,
                                                                          std::uint32_t width,
                                                                          std::uint32_t height, int quality,
                                                                          WorkerPool& pool) {
    if ((src.width == width && src.height == height) || src.width == 0 || src.height == 0 ||
        !encodable(width, height)) {
        if (!encodable(width, height)) {
            // Only the encoder's refusal is wanted: no pixels needed for it.
            RgbImage none;
            none.width = width;
            none.height = height;
            return encode_jpeg(none, quality);
        }
        return encode_jpeg(resize(src, width, height, pool), quality);
    }
    // Helpers resample bands of rows (taken in order from a counter) while this thread encodes
    // the rows already done; when the next band is not taken yet, this thread resamples it itself,
    // so the work finishes without any helper too.
    constexpr std::uint32_t BAND = 8;
    RgbImage out(width, height);
    const Resampler rs(src, width, height);
    const std::size_t orow = std::size_t(width) * 3;
    const std::uint32_t bands = (height + BAND - 1) / BAND;
    std::vector<std::atomic<bool>> done(bands);
    std::atomic<std::uint32_t> next{0};
    auto band = [&](std::uint32_t b, std::vector<float>& mid) noexcept {
        for (std::uint32_t y = b * BAND; y < std::min(height, (b + 1) * BAND); ++y)
            rs.row(y, mid.data(), &out.pixels[orow * y]);
        done[b].store(true, std::memory_order_release);
        done[b].notify_one();
    };
    auto help = [&]() noexcept {
        auto mid = rs.scratch();
        for (std::uint32_t b; (b = next.fetch_add(1)) < bands;)
            band(b, mid);
    };
    std::expected<std::vector<std::uint8_t>, std::string> result;
    auto own = [&]() noexcept {
        auto mid = rs.scratch();
        try {
            result = encode_rows(width, height, quality, [&](std::uint32_t y) noexcept {
                const std::uint32_t b = y / BAND;
                auto& d = done[b];
                if (!d.load(std::memory_order_acquire)) {
                    std::uint32_t want = b;
                    if (next.compare_exchange_strong(want, b + 1)) band(b, mid);
                    while (!d.load(std::memory_order_acquire))
                        d.wait(false, std::memory_order_acquire);
                }
                return out.pixels.data() + orow * y;
            });
        } catch (const std::bad_alloc&) {
            result = std::unexpected(std::string("out of memory"));
        }
        // A refusal can end the encoding early: the bands nobody took are not wanted any more.
        next.store(bands);
    };
    pool.run(resample_helpers(rs, width, pool), help, own);
    return result;
}

} // namespace tavrin::media
