#pragma once
// The files in which the system service gives each user that user's datagram flows
// (flows/user_flows.h): a folder of root's that everyone may pass through but nobody else may list
// (which users have datagram flows, and when, is theirs), and in it one file per user, owned by
// that user and readable by nobody else, replaced whole on every publication. Readers take a file
// not changed for a few seconds for a stopped service's: while its text stands, it is touched.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

namespace oq::system {

class FlowFiles {
 public:
  explicit FlowFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FlowFiles() { removeAll(); }
  FlowFiles(const FlowFiles&) = delete;
  FlowFiles& operator=(const FlowFiles&) = delete;

  // Makes the folder (mode 0711) when it is missing, or gives it that mode, and removes what an
  // earlier run left in it.
  // False with `error` set when it cannot be made or is not root's alone.
  bool prepare(std::string* error);
  // Writes each user's file; the files of users who have no flows now are removed. False with
  // `error` set when a file could not be written (the others are written all the same).
  bool publish(const std::unordered_map<uid_t, std::string>& texts, std::string* error);
  // Marks the files published last as current, their texts unchanged. False with `error` set
  // when one could not be touched.
  bool keepFresh(std::string* error);
  // Removes every file this keeper wrote.
  void removeAll();

 private:
  std::filesystem::path folder_;
  std::set<uid_t> written_;
};

}  // namespace oq::system
