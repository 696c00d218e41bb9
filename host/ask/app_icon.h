#pragma once
// An application's icon for the ask panel, found from the program it runs: the icon of the desktop
// entry (freedesktop.org .desktop file) whose Exec starts that very program, else the icon theme's
// generic program icon.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QIcon>

namespace oq::host {

// Where desktop entries lie, in the order they count: $XDG_DATA_HOME/applications (by default
// ~/.local/share/applications), then "applications" in each of $XDG_DATA_DIRS (by default
// /usr/local/share and /usr/share).
std::vector<std::filesystem::path> applicationFolders();

// The program an Exec value starts: its first word with the entry format's escapes and quotes
// undone; "env" and the variables it sets are passed over. Empty when there is none.
std::string execProgram(std::string_view exec);

// The Icon value of the first desktop entry in these folders (and their sub-folders) that is not
// hidden and whose Exec program is `executable` (both resolved to the file they name; a bare
// program name is looked up in `searchPath`, a list of folders separated by ':'). Absent when none
// is.
std::optional<std::string> desktopEntryIcon(const std::filesystem::path& executable,
                                            const std::vector<std::filesystem::path>& folders,
                                            std::string_view searchPath);

// The icon an Icon value names: a file for an absolute path, else the icon theme's icon of that
// name, else a picture of that name in /usr/share/pixmaps. Null when none loads.
QIcon iconNamed(const std::string& value);

// The executable's icon: its desktop entry's, else the generic program icon; null when neither is
// to be had.
QIcon appIcon(const std::filesystem::path& executable);

}  // namespace oq::host
