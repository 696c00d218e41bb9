#pragma once
// The connections of the flow benchmarks: from 10.0.0.2 to as many addresses of 203.0.0.0/16,
// port 443, every `udpEvery`-th one UDP and the others TCP.

#include <netinet/in.h>
#include <sys/socket.h>

#include "ledger/flow_ledger.h"

namespace oq::bench {

inline ledger::FlowTuple flowTuple(int i, int udpEvery) {
  ledger::FlowTuple tuple;
  tuple.family = AF_INET;
  tuple.protocol = i % udpEvery == 0 ? IPPROTO_UDP : IPPROTO_TCP;
  tuple.sourcePort = static_cast<uint16_t>(30000 + i % 20000);
  tuple.destinationPort = 443;
  tuple.source = {10, 0, 0, 2};
  tuple.destination = {203, 0, static_cast<uint8_t>(i / 256 % 256), static_cast<uint8_t>(i % 256)};
  return tuple;
}

}  // namespace oq::bench
