#pragma once
// Files the program keeps for the user: private folders, and files replaced whole or not at all;
// and the state files a root service trusts.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace oq::files {

// The most a root service reads of one of its state files (the filter configuration is at most one
// link frame, 1 MiB, plus the record of approvals).
inline constexpr size_t kMaxStateFileSize = size_t{2} << 20;

// Creates the folder and any missing parents, readable by the user alone (mode 0700). Folders that
// exist already are left as they are. On failure `error` (when given) says why.
bool makePrivateFolder(const std::filesystem::path& folder, std::string* error = nullptr);

// Writes `text` to a temporary file beside `file` (its name plus `temporarySuffix`, made anew: a
// file, link or FIFO left at that name is removed first), flushes it to disk, renames it over
// `file` and flushes the folder, so that after a crash or a power cut the file is either the old
// one or the new one, whole. The file gets `mode`, and when `owner` is given (a root service
// writing a file for a user) that owner, before it takes the file's name. On failure the temporary
// file is removed and `error` (when given) says why.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view text, mode_t mode,
                         std::string* error = nullptr, std::string_view temporarySuffix = ".tmp",
                         std::optional<uid_t> owner = std::nullopt);

// Whether a root service may keep state in `folder`: it must belong to this process's user or to
// root, and nobody else may write to it. On refusal `error` says why.
bool isTrustedFolder(const std::filesystem::path& folder, std::string* error);

// Reads a state file that a root service trusts: its folder must pass isTrustedFolder, and the file
// must be a regular file (never followed through a symbolic link, and opened without waiting, so a
// FIFO cannot hang the reader) that belongs to this process's user or to root, that nobody else may
// write to, and that holds at most `maxSize` bytes. Absent when the file is missing (`error` then
// empty) or refused (`error` says why).
std::optional<std::string> readTrustedFile(const std::filesystem::path& file, size_t maxSize, std::string* error);

// Moves a file that cannot be used out of the way, untouched, with its companions: `file` + each
// of `suffixes` ("" is the file itself) that exists is renamed to one new name + the same suffix.
// The new name is `file` + `tag` + the local time to the second ("20260303T140509"), with "-2",
// "-3", … added when an earlier file took it; nothing is ever replaced. Returns the new name (for
// the suffix ""), or absent with `error` saying why when the file itself could not be moved. A
// companion that could not be moved is left where it was and named in `error`.
std::optional<std::string> moveAside(const std::string& file, std::string_view tag,
                                     std::initializer_list<std::string_view> suffixes, std::string* error);

// Keeps a copy of a file that is about to be written over, and leaves the file where it is: the
// copy gets the first free name of moveAside's (`file` + `tag` + the local time, "-2", … when taken)
// and the file's permission bits; nothing is ever replaced. Returns the copy's name, or absent with
// `error` saying why.
std::optional<std::string> copyAside(const std::string& file, std::string_view tag, std::string* error);

// The mode a new file gets when created with 0666, as by open(2): less the process's umask (read
// without changing it, so other threads never see it cleared).
mode_t newFileMode();

}  // namespace oq::files
