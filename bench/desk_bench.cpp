// Times our screenshot path on the current X display: grab, resize, JPEG, base64, and the whole
// capture as desk_screenshot runs it. Prints one "name median_ms" line per stage.
#include "desk/capture.hpp"
#include "media/base64.hpp"
#include "media/image.hpp"
#include "platform/capture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {
double median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    using namespace tavrin;
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    auto first = platform::grab_primary_monitor();
    if (!first) {
        std::fprintf(stderr, "capture failed: %s\n", first.error().c_str());
        return 1;
    }
    auto size = desk::whole_screen_size(first->image.width, first->image.height);
    std::printf("monitor %ux%u -> %ux%u\n", first->image.width, first->image.height, size.first, size.second);
    media::RgbImage small;
    std::vector<std::uint8_t> jpeg;
    std::printf("grab %.2f\n", median_ms(runs, [&] { first = platform::grab_primary_monitor(); }));
    std::printf("resize %.2f\n",
                median_ms(runs, [&] { small = media::resize(first->image, size.first, size.second); }));
    std::printf("jpeg %.2f\n",
                median_ms(runs, [&] { jpeg = *media::encode_jpeg(small, desk::JPEG_QUALITY); }));
    std::printf("base64 %.2f\n", median_ms(runs, [&] { (void)media::base64_encode(jpeg); }));
    std::printf("jpeg_bytes %zu\n", jpeg.size());
    auto grabber = desk::make_screen_grabber();
    desk::GeometryStore geometry;
    bool ok = true;
    double total = median_ms(
        runs, [&] { ok = desk::capture_screen(std::nullopt, *grabber, geometry).has_value() && ok; });
    std::printf("capture %.2f\n", total);
    return ok ? 0 : 1;
}
