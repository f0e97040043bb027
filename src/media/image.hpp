// Pixel images, the triangle-filter resampler and the JPEG encoder of the screenshots.
#pragma once

#include "media/pool.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tavrin::media {

// 8-bit RGB, red first, top row first, no row padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    RgbImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 3, 0) {}
};

// Separable linear resampling, vertical pass first. The pool only splits the rows: the result is
// the same whatever its size.
RgbImage resize(const RgbImage& src, std::uint32_t width, std::uint32_t height,
                WorkerPool& pool = shared_pool());

// The w x h block at (x, y), clipped to the image.
RgbImage crop(const RgbImage& src, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// Baseline JFIF 1.02, no chroma subsampling, standard tables scaled for `quality`.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage& img, int quality);

// The same bytes as encode_jpeg(resize(src, width, height)), with the resampling of later rows
// running while earlier ones are encoded.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_resized(const RgbImage& src,
                                                                          std::uint32_t width,
                                                                          std::uint32_t height, int quality,
                                                                          WorkerPool& pool = shared_pool());

// 32-bit pixels (as the X server sends them) to RGB; shifts locate each 8-bit channel inside the
// pixel value, `msb_first` is the image's byte order.
void convert_pixels32(const std::uint8_t* src, std::size_t stride, bool msb_first, int red_shift,
                      int green_shift, int blue_shift, RgbImage& out, WorkerPool& pool = shared_pool());

} // namespace tavrin::media
