/*
 * Turns a run of transient send errors into one warning and one recovery line: down marks the run,
 * lost counts its datagrams, and the next successful send clears both.
 */
#include "stream/udp_outage.h"

#include "krv_log.h"
#include "krv_peer.h"

#include <cstring>

bool udp_outage_failed(udp_outage_t *o, int err, const char *what)
{
    if (!krv_udp_error_transient(err))
        return false;
    if (!o->down)
        KRV_SYSLOG(LOG_WARNING, "SOC", "%s: datagrams not delivered (%s); sending on\n", what, strerror(err));
    o->down = true;
    o->lost++;
    return true;
}

void udp_outage_sent(udp_outage_t *o, const char *what)
{
    if (!o->down)
        return;
    KRV_SYSLOG(LOG_INFO, "SOC", "%s: datagrams delivered again (%u lost)\n", what, o->lost);
    o->down = false;
    o->lost = 0;
}
