#pragma once
// Files the program keeps for the user: private folders, and files replaced whole or not at all.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace oq::files {

// Creates the folder and any missing parents, readable by the user alone (mode 0700). Folders that
// exist already are left as they are. On failure `error` (when given) says why.
bool makePrivateFolder(const std::filesystem::path& folder, std::string* error = nullptr);

// Writes `text` to a temporary file beside `file` (its name plus `temporarySuffix`, never through a
// symbolic link), flushes it to disk, renames it over `file` and flushes the folder, so that after
// a crash or a power cut the file is either the old one or the new one, whole. The file gets
// `mode`. On failure the temporary file is removed and `error` (when given) says why.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view text, mode_t mode,
                         std::string* error = nullptr, std::string_view temporarySuffix = ".tmp");

}  // namespace oq::files
