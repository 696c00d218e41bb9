#pragma once
// Saving an export: the user picks the place through the platform's save panel, then the text is
// written there whole or not at all.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.h"

class QObject;

namespace oq {

// The name offered for an export: the stem, "-", the local date and time of `nowMs` to the second
// with "-" for ":" ("2026-03-03T14-05-09"), then ".csv".
std::string csvFileName(std::string_view stem, int64_t nowMs);

// Replaces the file at `path` with `text` through a temporary file in the same folder, so that a
// failed write leaves the old file (or none) and never a partial one. A replaced file keeps its
// permissions; a new one gets those of any new file. On failure `error` says why.
bool writeCsvFile(const std::string& path, std::string_view text, std::string* error);

// Asks where to save under csvFileName(stem, now) and writes the text there. onDone gets the path
// written, or absent when the user cancelled (nothing is written then). A failed question or a
// failed write reaches onError instead. `nowMs` stands in for the wall clock in tests.
void saveCsv(FileSaver& saver, std::string text, std::string_view stem,
             std::function<void(std::optional<std::string>)> onDone, ErrorCallback onError,
             QObject* context = nullptr, std::optional<int64_t> nowMs = std::nullopt);

}  // namespace oq
