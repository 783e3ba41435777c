// What every output that sends to a peer shares about peers that misbehave: how long a peer
// may take nothing before it is dropped, and which send errors on a datagram socket only mean
// that the link is down for now (the session lives on; its own timeout ends it if the peer
// never comes back).
#pragma once

// A peer whose queue stays full (a TCP connection that takes nothing, an SRT caller whose
// send buffer stays full) is dropped once it has taken nothing for this long. Not scaled:
// a real player on a loaded machine must never be cut.
constexpr int krv_peer_stall_limit_ms = 10000;

// Whether a datagram send's errno is one a link that is down or a route that is gone gives
// (ENETUNREACH, EHOSTUNREACH, ENETDOWN, ENOBUFS, EAGAIN, EPERM from a filter): the datagram is
// lost and the session carries on. A closed peer port (ECONNREFUSED) is not among them.
bool krv_udp_error_transient(int err);
