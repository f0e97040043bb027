// Where a print goes when prints are written to files (the configured print folder).
#pragma once

#include <string>

namespace tavrin::framework {

// Creates the next free print-NNNN.pdf in `dir` (after the highest number there) and returns its
// path; the print then writes into it.
std::string reserve_print_file(const std::string& dir);

} // namespace tavrin::framework
