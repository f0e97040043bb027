// Where a print goes when prints are written to files (the configured print folder).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tavrin::framework {

// The largest number a print file takes; past it the folder takes no more prints.
constexpr int MAX_PRINT_NUMBER = 2147483647;
inline const std::string NO_PRINT_NUMBER = "no free print number";

// Creates the next free print-NNNN.pdf in `dir` (after the highest number there) and returns its
// path; the print then writes into it. Past MAX_PRINT_NUMBER: NO_PRINT_NUMBER.
std::expected<std::string, std::string> reserve_print_file(const std::string& dir);

// What a document in the print view may load: its own inline styles and data: images, nothing from
// a network or a frame (a receipt carries texts the backend sent, and its logo as a data URL).
inline constexpr std::string_view PRINT_VIEW_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// `html` with PRINT_VIEW_POLICY as a <meta http-equiv> first in its head (after <head>, else after
// a leading doctype, else at the start), so it governs everything the document names.
std::string with_print_policy(std::string_view html);

} // namespace tavrin::framework
