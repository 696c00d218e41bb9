/*
 * Names and writes a CSV export. saveCsv fixes the moment and offers csvFileName's name to the
 * FileSaver; once a path is chosen, it hands the text to writeCsvFile, which replaces the file
 * through files::writeFileAtomically under a temporary name of its own.
 */
#include "export/save_csv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "files/files.h"

namespace oq {

std::string csvFileName(std::string_view stem, int64_t nowMs) {
  // Whole seconds, rounded down also before 1970.
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(stem) + "-" + stamp + ".csv";
}

bool writeCsvFile(const std::string& path, std::string_view text, std::string* error) {
  if (path.empty()) {
    if (error != nullptr) *error = "no file name was given";
    return false;
  }
  struct stat existing {};
  // stat follows the path as given; only a regular file passes on its permission bits, and & 0777
  // keeps just those, dropping any set-id or sticky bits.
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? static_cast<mode_t>(existing.st_mode & 0777)
                          : files::newFileMode();
  // A temporary name of this process alone, so that no file of the user's is ever taken for it.
  static std::atomic<unsigned> serial{0};
  // The atomic counter keeps two saves of one process, even on different threads, from sharing a
  // suffix.
  const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
  return files::writeFileAtomically(path, text, mode, error, suffix);
}

void saveCsv(FileSaver& saver, std::string text, std::string_view stem,
             std::function<void(std::optional<std::string>)> onDone, ErrorCallback onError, QObject* context,
             std::optional<int64_t> nowMs) {
  // The time is taken before the question, so the offered name carries the moment the save was
  // asked for.
  const int64_t now = nowMs.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  saver.askWhereToSave(
      csvFileName(stem, now),
      [text = std::move(text), onDone = std::move(onDone), onError](std::optional<std::string> path) {
        if (!path) {
          if (onDone) onDone(std::nullopt);
          return;
        }
        std::string error;
        if (!writeCsvFile(*path, text, &error)) {
          if (onError) onError(error);
          return;
        }
        if (onDone) onDone(std::move(path));
      },
      onError, context);
}

}  // namespace oq
