/*
 * Finds an icon for a program from desktop entries. It builds the XDG application folders, walks
 * them in order for `.desktop` files, and reads the Exec, Icon and Hidden keys of each file's
 * Desktop Entry group. Exec is reduced to its program word, which is resolved through the search
 * path and compared with the canonical executable path. The first match's Icon value becomes a
 * QIcon from a file path, the theme, or /usr/share/pixmaps; otherwise a generic executable icon is
 * returned.
 */
#include "ask/app_icon.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <QFileInfo>
#include <QImageReader>

namespace oq::host {
namespace {

namespace fs = std::filesystem;

// Desktop entries are small; anything much larger is not one.
constexpr uintmax_t kMaxEntryBytes = 256 * 1024;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty.
  return value != nullptr ? value : "";
}

// Empty parts are skipped: "a::b:" gives "a" and "b", and an empty text gives nothing.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The escapes of a string value: \s, \n, \t, \r and \\.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A lone trailing backslash is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // Any other escaped character is kept without its backslash, so a backslash followed by a
      // semicolon gives a semicolon.
      default: out += next; break;
    }
  }
  return out;
}

// The words of an Exec value: separated by spaces, a word in double quotes may hold spaces and
// escapes its quote, backquote, dollar and backslash with a backslash.
std::vector<std::string> words(const std::string& exec) {
  std::vector<std::string> found;
  size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i == exec.size()) break;
    std::string word;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        // The backslash is dropped and the character after it is kept, whatever it is.
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      // Without a closing quote, the word runs to the end of the value.
      ++i;  // the closing quote
    } else {
      while (i < exec.size() && exec[i] != ' ') word += exec[i++];
    }
    found.push_back(std::move(word));
  }
  return found;
}

struct Entry {
  std::string exec;
  std::string icon;
  bool hidden = false;
};

// The keys of the "Desktop Entry" group that matter here.
std::optional<Entry> readEntry(const fs::path& file) {
  std::error_code error;
  // A size that cannot be read sets `error`, and the file is skipped.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > kMaxEntryBytes || error) return std::nullopt;
  std::ifstream in(file);
  Entry entry;
  bool inGroup = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only the first Desktop Entry group is read; the next group header ends the reading.
      if (inGroup) break;
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    const std::string value = line.substr(start);
    if (key == "Exec") entry.exec = unescapeValue(value);
    if (key == "Icon") entry.icon = unescapeValue(value);
    if (key == "Hidden") entry.hidden = value == "true";
  }
  // Hidden entries and entries without a program or an icon are not used.
  if (entry.exec.empty() || entry.icon.empty() || entry.hidden) return std::nullopt;
  return entry;
}

// The file a program names: a path as it is, a bare name through the search path. Resolved to the
// file itself (links followed); absent when it is not there.
std::optional<fs::path> resolveProgram(const std::string& program, std::string_view searchPath) {
  std::error_code error;
  if (program.find('/') != std::string::npos) {
    // A relative path containing a slash is not resolved.
    if (program.front() != '/') return std::nullopt;
    fs::path resolved = fs::canonical(program, error);
    return error ? std::nullopt : std::optional<fs::path>(resolved);
  }
  for (const std::string& folder : split(searchPath, ':')) {
    const fs::path candidate = fs::path(folder) / program;
    // Only files executable by this process count; the first folder whose file resolves wins.
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    fs::path resolved = fs::canonical(candidate, error);
    if (!error) return resolved;
  }
  return std::nullopt;
}

}  // namespace

// User folder first, then system folders, so a user's entry is matched before a system one.
std::vector<fs::path> applicationFolders() {
  std::vector<fs::path> folders;
  std::string dataHome = environment("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as is an empty one, and HOME is used instead.
  if (dataHome.empty() || dataHome.front() != '/') {
    const std::string home = environment("HOME");
    if (!home.empty()) dataHome = home + "/.local/share";
  }
  if (!dataHome.empty()) folders.push_back(fs::path(dataHome) / "applications");
  std::string dataDirs = environment("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  for (const std::string& each : split(dataDirs, ':')) {
    // `split` returns no empty parts, so `front` is valid; relative folders are skipped.
    if (each.front() == '/') folders.push_back(fs::path(each) / "applications");
  }
  return folders;
}

// Example: "env LANG=C /usr/bin/app %U" gives "/usr/bin/app"; assignments after env are skipped,
// but a word starting with a slash is taken even if it contains an equals sign.
std::string execProgram(std::string_view exec) {
  const std::vector<std::string> all = words(std::string(exec));
  size_t first = 0;
  if (first < all.size() && all[first] == "env") {
    ++first;
    while (first < all.size() && all[first].find('=') != std::string::npos && all[first][0] != '/') ++first;
  }
  return first < all.size() ? all[first] : std::string();
}

std::optional<std::string> desktopEntryIcon(const fs::path& executable, const std::vector<fs::path>& folders,
                                            std::string_view searchPath) {
  std::error_code error;
  // Both sides are canonical, so a program started through a link still matches.
  const fs::path target = fs::canonical(executable, error);
  if (error) return std::nullopt;
  for (const fs::path& folder : folders) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // An error ends the walk of this folder only; it is cleared below so the next folder is
    // walked.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      // Entries lie at most a few folders down.
      if (it.depth() >= 3) it.disable_recursion_pending();
      if (it->path().extension() != ".desktop") continue;
      const std::optional<Entry> entry = readEntry(it->path());
      if (!entry) continue;
      const std::optional<fs::path> program = resolveProgram(execProgram(entry->exec), searchPath);
      if (program && *program == target) return entry->icon;
    }
    error.clear();
  }
  return std::nullopt;
}

QIcon iconNamed(const std::string& value) {
  const QString name = QString::fromStdString(value);
  if (name.isEmpty()) return {};
  // An absolute path is used only when it is a file Qt can read as an image.
  if (name.startsWith('/')) {
    return QFileInfo(name).isFile() && QImageReader(name).canRead() ? QIcon(name) : QIcon();
  }
  // A relative path with a slash is not a theme name and gives no icon.
  if (name.contains('/')) return {};
  QIcon themed = QIcon::fromTheme(name);
  if (!themed.isNull()) return themed;
  for (const char* suffix : {".png", ".svg", ".xpm"}) {
    const QString file = QStringLiteral("/usr/share/pixmaps/") + name + QString::fromLatin1(suffix);
    if (QFileInfo(file).isFile()) return QIcon(file);
  }
  return {};
}

QIcon appIcon(const fs::path& executable) {
  std::string searchPath = environment("PATH");
  // With PATH unset or empty, a fixed search path is used.
  if (searchPath.empty()) searchPath = "/usr/local/bin:/usr/bin:/bin";
  if (auto icon = desktopEntryIcon(executable, applicationFolders(), searchPath)) {
    QIcon found = iconNamed(*icon);
    if (!found.isNull()) return found;
  }
  // An entry whose icon cannot be loaded also ends here; no later entry is tried.
  return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

}  // namespace oq::host
