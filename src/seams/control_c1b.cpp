/*
 * Keeps the control-channel settings in file-level variables, each with a setter and a getter. A
 * refused value leaves the previous one in force. Setters return nothing, so a caller learns
 * whether a value was taken by reading the getter.
 */
#include "seams/control_c1b.h"

#include "krv_log.h"

#define LOG_TAG "SEAM"

namespace
{
int32_t g_http_port = 80;
int32_t g_tcp_ptzport = 5678;
int32_t g_udp_port = 1259;
int32_t g_visca_address = 1;
int32_t g_pelco_d_address = 1;
int32_t g_pelco_p_address = 1;

bool user_port(int32_t port)
{
    // Both ends are included: 1024 is refused, 1025 and 65535 are taken. The HTTP port skips this
    // check, as its default of 80 would fail it.
    return port >= 1025 && port <= 65535;
}
} // namespace

void set_http_port(int32_t port)
{
    g_http_port = port;
}

void set_tcp_ptzport(int32_t port)
{
    if (user_port(port))
        g_tcp_ptzport = port;
}

void set_udp_port(int32_t port)
{
    if (user_port(port))
        g_udp_port = port;
}

void set_visca_address(int32_t addr)
{
    if (addr >= 1 && addr <= 8)
        g_visca_address = addr;
    // Logs the value in force, not the argument: after a refused 9 the line still shows the old
    // address.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_address:%d\n", g_visca_address);
}

void set_pelco_d_address(int32_t addr)
{
    if (addr < 256)
        g_pelco_d_address = addr;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pelco_d_address:%d\n", g_pelco_d_address);
}

void set_pelco_p_address(int32_t addr)
{
    if (addr < 32)
        g_pelco_p_address = addr;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pelco_p_address:%d\n", g_pelco_p_address);
}

int get_http_port(void)
{
    return g_http_port;
}
int get_tcp_ptzport(void)
{
    return g_tcp_ptzport;
}
int get_udp_port(void)
{
    return g_udp_port;
}
int get_visca_address(void)
{
    return g_visca_address;
}
int get_pelco_d_address(void)
{
    return g_pelco_d_address;
}
int get_pelco_p_address(void)
{
    return g_pelco_p_address;
}

void seam_control_c1b_reset(void)
{
    // These repeat the initial values at the top of the file; change both together.
    g_http_port = 80;
    g_tcp_ptzport = 5678;
    g_udp_port = 1259;
    g_visca_address = 1;
    g_pelco_d_address = 1;
    g_pelco_p_address = 1;
}
