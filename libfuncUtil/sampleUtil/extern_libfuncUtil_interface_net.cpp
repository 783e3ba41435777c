/*
 * Guards and logs calls to the network operations in pUtilFunc->net. The setters turn dotted IPv4
 * text into a binary address through one shared parser and hand on only what parsed, while the
 * getters let the library write into the caller's buffer. Failed checks give -1, otherwise the
 * library's own result is returned, except in the eth0 setter, which reports 0 whatever happened.
 * pUtilFunc and its net member must be set beforehand.
 */
#include "extern_libfuncUtil_interface_net.h"

#include "util_function.h"

#include <arpa/inet.h>

#include <cstring>

#define UTIL_MODULE "extern_libfuncUtil_interface_net"

int32_t sample_net_get_gateway_str(char *buf)
{
    if (!buf) {
        UTIL_SAMPLE_LOG("error: buf is NULL!\n");
        return -1;
    }
    return pUtilFunc->net->Func_net_get_gateway_str(buf);
}

int32_t sample_net_getIpaddrByDomainName(const char *domain, char *buf, int32_t len)
{
    if (!domain) {
        UTIL_SAMPLE_LOG("error: domain is NULL!\n");
        return -1;
    }
    // Only domain is checked above; buf and len go on as given, so len must be the true size of
    // buf.
    return pUtilFunc->net->Func_getIpaddrByDomainName_V2(domain, buf, len);
}

// Resolves the name with both forms and logs what each gave.
int32_t sample_net_test_getIpaddrByDomainName_diff(const char *host)
{
    char buf[32];
    UTIL_SAMPLE_LOG("host:%s\n", host ? host : "(null)");
    memset(buf, 0, sizeof buf);
    int32_t err = pUtilFunc->net->Func_getIpaddrByDomainName(host, buf, sizeof buf);
    UTIL_SAMPLE_LOG("err:%d, stripbuf:%s\n", err, buf);
    // Cleared again so that the second log line cannot show the first form's address when the
    // second form writes nothing.
    memset(buf, 0, sizeof buf);
    err = pUtilFunc->net->Func_getIpaddrByDomainName_V2(host, buf, sizeof buf);
    buf[sizeof buf - 1] = '\0';
    UTIL_SAMPLE_LOG("err:%d, stripbuf:%s\n", err, buf);
    // This is the second form's result; the first form's is only in the log.
    return err;
}

// inet_pton of a dotted IPv4 text: 1 when it is an address.
static int sample_net_parse(const char *text, uint32_t *addr)
{
    // Zeroed first, because inet_pton leaves it alone on failure and the address is copied out
    // either way.
    struct in_addr a{};
    int r = inet_pton(AF_INET, text, &a);
    *addr = a.s_addr;
    return r;
}

// The setters refuse a text that is no IPv4 address: handing the all-zero address on would
// strip the interface of its address, or route via 0.0.0.0.
int32_t sample_net_set_ipaddr(const char *ifName, const char *ip)
{
    uint32_t addr = 0;
    if (!ifName || !ip) {
        UTIL_SAMPLE_LOG("error: ifName or ip is NULL!\n");
        return -1;
    }
    int r = sample_net_parse(ip, &addr);
    if (r != 1) {
        UTIL_SAMPLE_LOG("err: ret:%d, char:%s to ip failed!\n", r, ip);
        return -1;
    }
    int32_t ret = pUtilFunc->net->Func_net_set_ifaddr(ifName, addr);
    if (ret != 0)
        UTIL_SAMPLE_LOG("err: set ip failed!\n");
    return ret;
}

int32_t sample_net_set_netmask(const char *ifName, const char *mask)
{
    uint32_t addr = 0;
    if (!ifName || !mask) {
        UTIL_SAMPLE_LOG("error: ifName or mask is NULL!\n");
        return -1;
    }
    int r = sample_net_parse(mask, &addr);
    if (r != 1) {
        UTIL_SAMPLE_LOG("err: ret:%d, char:%s to mask failed!\n", r, mask);
        return -1;
    }
    int32_t ret = pUtilFunc->net->Func_net_set_netmask(ifName, addr);
    if (ret != 0)
        UTIL_SAMPLE_LOG("err: set mask failed!\n");
    return ret;
}

int32_t sample_net_set_gateway(const char *gateway)
{
    uint32_t addr = 0;
    if (!gateway) {
        UTIL_SAMPLE_LOG("error: gateway is NULL!\n");
        return -1;
    }
    int r = sample_net_parse(gateway, &addr);
    if (r != 1) {
        UTIL_SAMPLE_LOG("err: ret:%d, char:%s to gateway failed!\n", r, gateway);
        return -1;
    }
    int32_t ret = pUtilFunc->net->Func_net_set_gateway(addr);
    if (ret != 0)
        UTIL_SAMPLE_LOG("err: set gateway failed!\n");
    return ret;
}

int32_t sample_net_set_ifaddr_attr_by_eth0(const char *ip, const char *mask, const char *gateway)
{
    const char *ifName = "eth0";
    UTIL_SAMPLE_LOG("set ifaddr: ifName=%s, ip=%s, mask=%s, gateway=%s\n", ifName, ip ? ip : "(null)",
                    mask ? mask : "(null)", gateway ? gateway : "(null)");
    // Each setter does its own null check, so a null mask, say, skips only the netmask and the
    // other two still take effect.
    sample_net_set_ipaddr(ifName, ip);
    sample_net_set_netmask(ifName, mask);
    sample_net_set_gateway(gateway);
    return 0;
}

// The result is raw bytes, not text: it has no terminator and may contain zeros, so it must not be
// printed as a string.
int32_t sample_net_get_macaddr(const char *ifName, char *buf)
{
    if (!buf) {
        UTIL_SAMPLE_LOG("error: mac buf is NULL!\n");
        return -1;
    }
    return pUtilFunc->net->Func_net_get_hwaddr(ifName, (uint8_t *)buf);
}

int32_t sample_net_get_macaddr_eth0(char *buf)
{
    return sample_net_get_macaddr("eth0", buf);
}
