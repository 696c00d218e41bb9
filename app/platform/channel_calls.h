#pragma once
// Calls to the host whose outcome the caller does not need: the reply is read only to log a
// failure, at debug level, and is otherwise dropped. The log must outlive the call (a static one).

#include <string>

#include "channel/method_channel.h"
#include "log/log.h"

namespace oq {

void sendAndForget(const MethodChannel& channel, const std::string& method, ChannelValue arguments, const Log& log);

}  // namespace oq
