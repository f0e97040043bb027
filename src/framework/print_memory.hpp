// The printer a program remembers: chosen once in the print dialog, kept as GTK's print settings
// key file in the program's data folder, used for every later print without a dialog.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::framework {

inline constexpr std::string_view REMEMBERED_PRINTER_FILE = "printer.ini";
// the group GTK's print settings are written under in their key file
inline constexpr std::string_view PRINT_SETTINGS_GROUP = "Print Settings";

// <data_home>/<data_folder>/printer.ini
std::string remembered_printer_path(std::string_view data_home, std::string_view data_folder);

// The printer named by a print settings key file; none when the text is not such a file (a
// damaged or half-written one counts as no choice, so the dialog asks again).
std::optional<std::string> remembered_printer_name(std::string_view key_file);

// The file's text when it names a printer; none when it is missing, unreadable or damaged.
std::optional<std::string> read_remembered_printer(const std::string& path);

// Writes the file whole or not at all (a temporary file beside it, then a rename), creating the
// folder when needed.
std::expected<void, std::string> write_remembered_printer(const std::string& path, std::string_view text);

// Forgets the choice; a missing file is no error.
std::expected<void, std::string> forget_remembered_printer(const std::string& path);

// How one print goes out, and what it leaves behind.
enum class PrintRoute { dialog, direct };
enum class PrintOutcome { printed, failed, cancelled };

struct PrintStep {
    bool remember = false;           // keep the dialog's choice for the next prints
    bool forget = false;             // drop the remembered choice
    std::optional<PrintRoute> again; // print the same document once more this way
    bool operator==(const PrintStep&) const = default;
};

// A remembered printer prints directly; without one the dialog asks.
PrintRoute print_route(bool remembered);

// After a print: a dialog's print is remembered, a cancelled dialog leaves nothing, a direct print
// that fails forgets the printer and asks again for the same document.
PrintStep after_print(PrintRoute route, PrintOutcome outcome);

// The message language a print dialog is shown in: a plain language code ("ar", "en", "pt_BR");
// none for anything else, which leaves the program's own.
std::optional<std::string> dialog_language(std::string_view lang);

} // namespace tavrin::framework
