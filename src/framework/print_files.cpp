#include "framework/print_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin::framework {

// The next free print-NNNN.pdf after the highest number already in the folder, created empty at
// once: two prints in quick succession (a receipt and its reprint) must not both pick one name
// before either file exists, or the first is overwritten.
std::string reserve_print_file(const std::string& dir) {
    int highest = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            int n = 0;
            char tail[8] = {};
            if (std::sscanf(e->d_name, "print-%d.pd%1s", &n, tail) == 2 && tail[0] == 'f')
                highest = std::max(highest, n);
        }
        closedir(d);
    }
    std::string path;
    for (int n = highest + 1; n < highest + 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "print-%04d.pdf", n);
        path = dir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST) break; // the print itself reports what is wrong with the folder
    }
    return path;
}

} // namespace tavrin::framework
