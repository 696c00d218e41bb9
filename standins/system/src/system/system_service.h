#pragma once
// The system service's calls, for the installed host only:
//   {"call":"load","reply":N}                      -> {"reply":N,"value":CONFIGURATION}
//   {"call":"save","reply":N,"configuration":{…}}  -> {"reply":N,"value":true}
//                                                  or {"reply":N,"value":false,"error":"…"}
// and, to every connection after each save, {"call":"changed","configuration":{…}}.
// Anyone who runs the host may load; a save is taken only from a peer that still runs the host
// (else the connection ends) and whose user approved the filter (else it is refused).

#include <memory>
#include <mutex>
#include <vector>

#include "link/server.h"
#include "log/log.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"

namespace oq::system {

class SystemService : public link::LinkHandler {
 public:
  SystemService(ConfigurationStore& store, FilterRunner& runner);

  // Starts or stops the filter as the stored configuration says.
  void applyStored();

  void connectionAccepted(const std::shared_ptr<link::LinkConnection>& connection) override;
  bool handle(const std::shared_ptr<link::LinkConnection>& connection, const std::string& frame,
              std::string& why) override;
  void connectionEnded(const std::shared_ptr<link::LinkConnection>& connection) override;

 private:
  // Tells every connection of a saved configuration and starts or stops the filter to match.
  void changed();

  Log log_{"com.corvane.ostrelquillan", "system"};
  ConfigurationStore& store_;
  FilterRunner& runner_;
  std::vector<std::shared_ptr<link::LinkConnection>> connections_;  // the server thread's own
};

}  // namespace oq::system
