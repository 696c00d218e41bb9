/*
 * Invokes a host method and logs any reply that is not a value, prefixed with the channel's name
 * and the method.
 */
#include "platform/channel_calls.h"

#include <utility>

namespace oq {

void sendAndForget(const MethodChannel& channel, const std::string& method, ChannelValue arguments, const Log& log) {
  channel.invokeMethod(method, std::move(arguments), [name = channel.name(), method, &log](const ChannelReply& reply) {
    if (!reply.isValue()) log.debug(name + " " + method + ": " + reply.describe());
  });
}

}  // namespace oq
