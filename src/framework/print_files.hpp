// Where a print goes when prints are written to files (the configured print folder).
#pragma once

#include <expected>
#include <string>

namespace tavrin::framework {

// The largest number a print file takes; past it the folder takes no more prints.
constexpr int MAX_PRINT_NUMBER = 2147483647;
inline const std::string NO_PRINT_NUMBER = "no free print number";

// Creates the next free print-NNNN.pdf in `dir` (after the highest number there) and returns its
// path; the print then writes into it. Past MAX_PRINT_NUMBER: NO_PRINT_NUMBER.
std::expected<std::string, std::string> reserve_print_file(const std::string& dir);

} // namespace tavrin::framework
