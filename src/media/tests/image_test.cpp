#include "media/image.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <string>

using tavrin::media::convert_pixels32;
using tavrin::media::crop;
using tavrin::media::encode_jpeg;
using tavrin::media::resize;
using tavrin::media::RgbImage;
using tavrin::media::WorkerPool;

namespace {
// A w x h image whose channels are all `values` in row order (grey pixels).
RgbImage grey(std::uint32_t w, std::uint32_t h, std::vector<int> values) {
    RgbImage img(w, h);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < 3; ++c)
            img.pixels[i * 3 + c] = static_cast<std::uint8_t>(values[i]);
    return img;
}
std::vector<int> channel0(const RgbImage& img) {
    std::vector<int> out;
    for (std::size_t i = 0; i < img.pixels.size(); i += 3)
        out.push_back(img.pixels[i]);
    return out;
}
} // namespace

struct ResizeCase {
    std::uint32_t sw, sh;
    std::vector<int> src;
    std::uint32_t dw, dh;
    std::vector<int> want;
};

class ResizeTable : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTable, HandWorked) {
    const auto& c = GetParam();
    WorkerPool one(1);
    EXPECT_EQ(channel0(resize(grey(c.sw, c.sh, c.src), c.dw, c.dh, one)), c.want);
}

INSTANTIATE_TEST_SUITE_P(Triangle, ResizeTable,
                         ::testing::Values(
                             // Halving averages the two samples under the stretched kernel.
                             ResizeCase{2, 1, {10, 30}, 1, 1, {20}},
                             // Doubling interpolates at quarter positions and repeats the edges.
                             ResizeCase{2, 1, {0, 100}, 4, 1, {0, 25, 75, 100}},
                             // 3 -> 2: weights 0.625/0.375 on each side.
                             ResizeCase{3, 1, {0, 80, 160}, 2, 1, {30, 130}},
                             // The same along the vertical pass.
                             ResizeCase{1, 3, {0, 80, 160}, 1, 2, {30, 130}},
                             // Equal sizes copy.
                             ResizeCase{2, 2, {1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
                             // An empty source gives black of the target size.
                             ResizeCase{0, 0, {}, 2, 1, {0, 0}}));

TEST(Resize, SameResultWhateverTheThreads) {
    RgbImage img(197, 113);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    WorkerPool p1(1), p6(6);
    auto one = resize(img, 131, 75, p1);
    for (unsigned t : {2u, 3u, 8u}) {
        WorkerPool pool(t);
        EXPECT_EQ(resize(img, 131, 75, pool).pixels, one.pixels) << t;
    }
    EXPECT_EQ(resize(img, 400, 250, p1).pixels, resize(img, 400, 250, p6).pixels);
}

TEST(Jpeg, ResizedWhileEncodingGivesTheSameBytes) {
    RgbImage img(300, 170);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 131 % 253);
    WorkerPool p1(1);
    auto plain = encode_jpeg(resize(img, 200, 113, p1), 72);
    ASSERT_TRUE(plain.has_value());
    for (unsigned t : {1u, 3u, 8u}) {
        WorkerPool pool(t);
        EXPECT_EQ(*tavrin::media::encode_jpeg_resized(img, 200, 113, 72, pool), *plain) << t;
    }
    EXPECT_EQ(*tavrin::media::encode_jpeg_resized(img, 300, 170, 72), *encode_jpeg(img, 72));
    EXPECT_FALSE(tavrin::media::encode_jpeg_resized(img, 0, 10, 72).has_value());
    EXPECT_FALSE(tavrin::media::encode_jpeg_resized(img, 70000, 1, 72).has_value());
}

// libjpeg's refusals come back through its error exit: each is an error value with libjpeg's
// text, nothing leaks (the sanitizer build checks), and the encoder works right after.
struct JpegRefusal {
    std::uint32_t width, height;
};

class JpegRefused : public ::testing::TestWithParam<JpegRefusal> {};

TEST_P(JpegRefused, AnErrorValueAndTheEncoderGoesOn) {
    const auto [w, h] = GetParam();
    RgbImage img;
    img.width = w; // no pixels: every case is refused before a row is read
    img.height = h;
    for (int i = 0; i < 3; ++i) {
        auto r = encode_jpeg(img, 72);
        ASSERT_FALSE(r.has_value()) << w << "x" << h;
        EXPECT_FALSE(r.error().empty());
    }
    EXPECT_TRUE(encode_jpeg(RgbImage(4, 4), 72).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, JpegRefused,
                         ::testing::Values(JpegRefusal{0, 0}, JpegRefusal{0, 5}, JpegRefusal{5, 0},
                                           JpegRefusal{65501, 1}, JpegRefusal{1, 65501},
                                           JpegRefusal{70000, 70000}));

TEST(Jpeg, TheRefusalTextIsLibjpegs) {
    RgbImage wide;
    wide.width = 70000;
    wide.height = 1;
    auto r = encode_jpeg(wide, 72);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("65500"), std::string::npos) << r.error();
}

TEST(Crop, ClipsToTheImage) {
    auto img = grey(3, 2, {1, 2, 3, 4, 5, 6});
    auto c = crop(img, 1, 1, 5, 5);
    EXPECT_EQ(c.width, 2u);
    EXPECT_EQ(c.height, 1u);
    EXPECT_EQ(channel0(c), (std::vector<int>{5, 6}));
    EXPECT_EQ(crop(img, 9, 9, 4, 4).width, 0u);
}

namespace {
struct Decoded {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
};
} // namespace

TEST(Jpeg, BaselineJfif102WithoutSubsamplingAtQuality72) {
    RgbImage img(40, 24);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i % 256);
    auto jpeg = encode_jpeg(img, 72);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    const auto& b = *jpeg;
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xD8);
    EXPECT_EQ(b[b.size() - 2], 0xFF);
    EXPECT_EQ(b[b.size() - 1], 0xD9);
    // APP0 "JFIF" 1.02, no density unit, 1 x 1, no thumbnail right after SOI.
    EXPECT_EQ(b[3], 0xE0);
    EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_EQ(b[11], 1);
    EXPECT_EQ(b[12], 2);
    EXPECT_EQ(b[13], 0);
    EXPECT_EQ((b[14] << 8) | b[15], 1);
    EXPECT_EQ((b[16] << 8) | b[17], 1);
    EXPECT_EQ(b[18], 0);
    EXPECT_EQ(b[19], 0);

    Decoded x;
    x.d.err = jpeg_std_error(&x.err);
    jpeg_create_decompress(&x.d);
    jpeg_mem_src(&x.d, b.data(), b.size());
    ASSERT_EQ(jpeg_read_header(&x.d, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(x.d.image_width, 40u);
    EXPECT_EQ(x.d.image_height, 24u);
    EXPECT_EQ(x.d.num_components, 3);
    EXPECT_EQ(x.d.jpeg_color_space, JCS_YCbCr);
    EXPECT_FALSE(x.d.progressive_mode);
    EXPECT_FALSE(x.d.arith_code);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(x.d.comp_info[i].component_id, i + 1);
        EXPECT_EQ(x.d.comp_info[i].h_samp_factor, 1);
        EXPECT_EQ(x.d.comp_info[i].v_samp_factor, 1);
        EXPECT_EQ(x.d.comp_info[i].quant_tbl_no, i == 0 ? 0 : 1);
    }
    EXPECT_TRUE(x.d.saw_JFIF_marker);
    EXPECT_EQ(x.d.JFIF_major_version, 1);
    EXPECT_EQ(x.d.JFIF_minor_version, 2);
    // The JPEG standard's tables (ITU-T T.81 K.1, K.2) in natural order, each scaled to 56 %: (v * 56 + 50) /
    // 100, at least 1.
    const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    int chrominance[64];
    std::fill(std::begin(chrominance), std::end(chrominance), 99);
    const int chroma_top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            chrominance[r * 8 + c] = chroma_top[r][c];
    auto scaled = [](int v) { return std::max((v * 56 + 50) / 100, 1); };
    ASSERT_NE(x.d.quant_tbl_ptrs[0], nullptr);
    ASSERT_NE(x.d.quant_tbl_ptrs[1], nullptr);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(x.d.quant_tbl_ptrs[0]->quantval[i], scaled(luminance[i])) << i;
        EXPECT_EQ(x.d.quant_tbl_ptrs[1]->quantval[i], scaled(chrominance[i])) << i;
    }
    // Its Huffman tables (T.81 K.3): code counts per length, and the first symbols of each table.
    struct Huffman {
        JHUFF_TBL* table;
        std::array<int, 16> bits;
        std::array<int, 4> first;
    };
    const Huffman huffman[] = {
        {x.d.dc_huff_tbl_ptrs[0], {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3}},
        {x.d.dc_huff_tbl_ptrs[1], {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3}},
        {x.d.ac_huff_tbl_ptrs[0],
         {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
         {0x01, 0x02, 0x03, 0x00}},
        {x.d.ac_huff_tbl_ptrs[1],
         {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
         {0x00, 0x01, 0x02, 0x03}},
    };
    for (const auto& h : huffman) {
        ASSERT_NE(h.table, nullptr);
        for (int l = 0; l < 16; ++l)
            EXPECT_EQ(h.table->bits[l + 1], h.bits[l]) << l;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(h.table->huffval[i], h.first[i]) << i;
    }
    jpeg_destroy_decompress(&x.d);

    // The segments up to the scan, as libjpeg orders them: 8-bit tables, one table per segment.
    std::vector<std::string> segments;
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const int marker = b[at + 1];
        const std::size_t length = (std::size_t(b[at + 2]) << 8) | b[at + 3];
        char name[16];
        if (marker == 0xDB || marker == 0xC4)
            std::snprintf(name, sizeof name, "%02X:%02X", marker, b[at + 4]);
        else
            std::snprintf(name, sizeof name, "%02X", marker);
        segments.push_back(name);
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    EXPECT_EQ(segments, (std::vector<std::string>{"E0", "DB:00", "DB:01", "C0", "C4:00", "C4:10", "C4:01",
                                                  "C4:11", "DA"}));
}

TEST(Jpeg, RefusesAnEmptyImageWithTheEncodersText) {
    auto r = encode_jpeg(RgbImage(0, 5), 72);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
}

namespace {
// FNV-1a, enough to pin a few outputs.
std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// Something like a screen: gradients, hard-edged blocks of near black and near white, fine detail.
RgbImage screen_like(std::uint32_t w, std::uint32_t h) {
    RgbImage img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &img.pixels[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t((x * 255) / w);
            p[1] = std::uint8_t((y * 255) / h);
            p[2] = std::uint8_t(((x / 7) ^ (y / 5)) * 37 + (x * y) % 13);
            if ((x / 40 + y / 24) % 5 == 0)
                p[0] = p[1] = p[2] = std::uint8_t(((x * 31 + y * 17) % 3) ? 20 : 235);
        }
    return img;
}

struct Pinned {
    const char* name;
    std::uint32_t sw, sh;         // the source
    std::uint32_t cx, cy, cw, ch; // cut from it first (a zoom), or all of it
    std::uint32_t ow, oh;         // encoded at this size
    std::uint64_t jpeg;           // the bytes as the encoder gave them before the pool
};

// Recorded from the encoder as it was (threads started per call): the pool, the trimmed taps and
// the vectorised rounding must not change a byte.
const Pinned PINNED[] = {
    {"whole screen", 1920, 1080, 0, 0, 1920, 1080, 1280, 720, 0xf834d6d00838a124ull},
    {"zoom enlarged", 1920, 1080, 0, 0, 96, 54, 1280, 720, 0x6742c603487cf044ull},
    {"odd reduced", 197, 113, 0, 0, 197, 113, 131, 75, 0x3773833b22bebea8ull},
    {"odd enlarged", 197, 113, 0, 0, 197, 113, 400, 250, 0xbed146a041eaf4e0ull},
    {"same size", 197, 113, 0, 0, 197, 113, 197, 113, 0x5c476ff3f4a20866ull},
};
} // namespace

class PinnedOutput : public ::testing::TestWithParam<unsigned> {};

TEST_P(PinnedOutput, TheSameBytesWhateverThePoolSize) {
    WorkerPool pool(GetParam());
    for (const auto& c : PINNED) {
        auto src = screen_like(c.sw, c.sh);
        if (c.cw != c.sw || c.ch != c.sh) src = crop(src, c.cx, c.cy, c.cw, c.ch);
        auto jpeg = tavrin::media::encode_jpeg_resized(src, c.ow, c.oh, 72, pool);
        ASSERT_TRUE(jpeg.has_value()) << c.name;
        EXPECT_EQ(fingerprint(*jpeg), c.jpeg) << c.name << " with " << GetParam() << " threads";
    }
    auto src = screen_like(1920, 1080);
    EXPECT_EQ(fingerprint(resize(src, 1280, 720, pool).pixels), 0x0d8bc9cb1535306dull);
    // The grab's conversion of 32-bit pixels (BGRX, rows padded).
    std::vector<std::uint8_t> raw(64 * 4 * 3 + 16);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::uint8_t(i * 29 + 7);
    RgbImage rgb(64, 3);
    convert_pixels32(raw.data(), 64 * 4 + 5, false, 16, 8, 0, rgb, pool);
    EXPECT_EQ(fingerprint(rgb.pixels), 0x41c5d5656b6053c3ull);
}

INSTANTIATE_TEST_SUITE_P(Threads, PinnedOutput, ::testing::Values(1u, 2u, 15u));

// The rounding of the last step, against the definition (half away from zero, clamped, in double),
// on values at and around every half.
TEST(Resize, RoundsHalvesAwayFromZeroAndClamps) {
    // A 1 x 2 image halved vertically averages its two samples: every half value appears.
    WorkerPool one(1);
    for (int a = 0; a < 256; a += 5)
        for (int b = 0; b < 256; b += 3) {
            auto out = resize(grey(1, 2, {a, b}), 1, 1, one);
            const double mean = (float(a) * 0.5f) + (float(b) * 0.5f);
            EXPECT_EQ(out.pixels[0], static_cast<int>(mean + 0.5)) << a << " " << b;
        }
}
