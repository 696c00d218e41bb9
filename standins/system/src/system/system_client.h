#pragma once
// The host's end of the system service: load and save the filter configuration, hear of changes.
// Driven by the caller's event loop like the link client (watch fd(), call readAvailable()).

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "link/client.h"

namespace oq::system {

class SystemClient {
 public:
  static std::unique_ptr<SystemClient> connect(const std::filesystem::path& socketPath, std::string* error,
                                               uid_t serverUid = 0);

  int fd() const { return socket_->fd(); }
  bool connected() const { return socket_->connected(); }

  bool load(std::function<void(const nlohmann::json&)> reply);
  // The reply carries the outcome and, on failure, the service's reason.
  bool save(const nlohmann::json& configuration, std::function<void(bool, const std::string&)> reply);
  bool readAvailable();

  std::function<void(const nlohmann::json&)> onChanged;
  std::function<void()> onEnded;

 private:
  explicit SystemClient(std::unique_ptr<link::FramedClient> socket);
  bool call(nlohmann::json message, std::function<void(const nlohmann::json&)> reply);
  bool dispatch(const std::string& frame);

  std::unique_ptr<link::FramedClient> socket_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::function<void(const nlohmann::json&)>> replies_;
};

}  // namespace oq::system
