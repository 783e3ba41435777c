// What a datagram sender under the frame pump does with a failed send: while the link is down
// (or the route is gone) a send fails with an error that only means "not now"; the datagram is
// lost and the session lives on, so that its receiver gets the stream again as soon as the
// link is back. One line tells when such an outage starts and one when sending works again,
// never one per datagram. Any other error (a closed peer port, ECONNREFUSED) is the caller's
// to act on.
#pragma once
#include <cstdint>

// A plain record (it lives in the sink records, which start zeroed): zero is "no outage".
struct udp_outage_t {
    bool down;     // sends have failed transiently since the last one that went out
    uint32_t lost; // datagrams lost meanwhile
};

// A send failed with `err`: true when the error is transient (counted; the first of an outage
// is logged with `what`, the sender's name), false when it is not (nothing logged).
bool udp_outage_failed(udp_outage_t *o, int err, const char *what);
// A send went out: ends an outage (logged with the datagrams lost).
void udp_outage_sent(udp_outage_t *o, const char *what);
