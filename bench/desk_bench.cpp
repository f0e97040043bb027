// Times our screenshot path on the current X display: grab, resize, JPEG, base64, and the whole
// capture as desk_screenshot runs it, wall and CPU, beside the floor (capture_floor.hpp) in the same
// process. Prints one "name median_ms" line per figure.
//   desk_bench [runs]            the figures
//   desk_bench once FILE         one capture as a whole process: ours, written as a JPEG
//   desk_bench floor-once FILE   the same with the floor
#include "capture_floor.hpp"
#include "desk/capture.hpp"
#include "media/base64.hpp"
#include "media/image.hpp"
#include "platform/capture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts); // every thread of the process
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Median wall and median CPU time of the process over the runs.
std::pair<double, double> wall_and_cpu(int runs, const std::function<void()>& fn) {
    std::vector<double> cpu;
    double wall = median_ms(runs, [&] {
        double a = cpu_ms();
        fn();
        cpu.push_back(cpu_ms() - a);
    });
    std::sort(cpu.begin(), cpu.end());
    return {wall, cpu[cpu.size() / 2]};
}

bool write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
} // namespace

int main(int argc, char** argv) {
    using namespace tavrin;
    if (argc == 3 && std::strcmp(argv[1], "once") == 0) {
        auto g = platform::grab_primary_monitor();
        if (!g) return 1;
        auto [w, h] = desk::whole_screen_size(g->image.width, g->image.height);
        auto jpeg = media::encode_jpeg_resized(g->image, w, h, desk::JPEG_QUALITY);
        return jpeg && write_file(argv[2], *jpeg) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "floor-once") == 0) {
        floor_capture::Capture f;
        return f.open() && write_file(argv[2], f.shot(1280, 720)) ? 0 : 1;
    }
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
    auto [total, total_cpu] = wall_and_cpu(
        runs, [&] { ok = desk::capture_screen(std::nullopt, *grabber, geometry).has_value() && ok; });
    std::printf("capture %.2f\n", total);
    std::printf("capture_cpu %.2f\n", total_cpu);
    std::printf("threads_allowed %u\n", media::shared_pool().size());
    floor_capture::Capture f;
    if (!f.open()) {
        std::fprintf(stderr, "floor: no MIT-SHM\n");
        return 1;
    }
    std::size_t floor_bytes = 0;
    auto [fw, fc] = wall_and_cpu(runs, [&] { floor_bytes = f.shot(size.first, size.second).size(); });
    std::printf("floor %.2f\n", fw);
    std::printf("floor_cpu %.2f\n", fc);
    std::printf("floor_jpeg_bytes %zu\n", floor_bytes);
    return ok ? 0 : 1;
}
