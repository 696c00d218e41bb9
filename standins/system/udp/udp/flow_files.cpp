/*
 * Keeps the per-user flows files in one folder of root's. prepare makes and checks the folder and
 * empties it. publish writes the files, and keepFresh and removeAll act on `written_`, the users
 * whose files the last publication wrote.
 */
#include "udp/flow_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/files.h"
#include "flows/user_flows.h"

namespace oq::system {

bool FlowFiles::prepare(std::string* error) {
  // An existing folder is accepted and goes on to the ownership check and the chmod.
  if (::mkdir(folder_.c_str(), 0711) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = "cannot make " + folder_.string() + ": " + std::strerror(errno);
    return false;
  }
  // Users trust what they read here for their own: nobody but root may have put it there.
  if (!files::isTrustedFolder(folder_, error)) return false;
  // An earlier version made it listable.
  if (::chmod(folder_.c_str(), 0711) != 0) {
    if (error != nullptr) *error = "cannot protect " + folder_.string() + ": " + std::strerror(errno);
    return false;
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  return true;
}

bool FlowFiles::publish(const std::unordered_map<uid_t, std::string>& texts, std::string* error) {
  bool ok = true;
  std::set<uid_t> written;
  for (const auto& [uid, text] : texts) {
    std::string why;
    if (files::writeFileAtomically(flows::userFlowsFile(folder_, uid), text, 0600, &why, ".tmp", uid)) {
      written.insert(uid);
    } else if (ok) {
      ok = false;
      if (error != nullptr) *error = why;
    }
  }
  std::error_code ignored;
  for (uid_t uid : written_) {
    if (written.count(uid) == 0) std::filesystem::remove(flows::userFlowsFile(folder_, uid), ignored);
  }
  written_ = std::move(written);
  return ok;
}

bool FlowFiles::keepFresh(std::string* error) {
  bool ok = true;
  for (uid_t uid : written_) {
    // With null times both stamps are set to now, and AT_SYMLINK_NOFOLLOW touches a link itself,
    // never its target.
    if (::utimensat(AT_FDCWD, flows::userFlowsFile(folder_, uid).c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && ok) {
      ok = false;
      if (error != nullptr) *error = "cannot touch the flows of user " + std::to_string(uid) + ": " + std::strerror(errno);
    }
  }
  return ok;
}

void FlowFiles::removeAll() {
  std::error_code ignored;
  for (uid_t uid : written_) std::filesystem::remove(flows::userFlowsFile(folder_, uid), ignored);
  written_.clear();
}

}  // namespace oq::system
