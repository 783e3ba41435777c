// The network-info page and the network information queries.
#include "control/net_query.h"

#include "control/communication.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "image/krv_osd.h"
#include "util_net_function.h"
#include "video/krv_video_start.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

// Reads the eth0 settings into four static texts and serves them as an on-screen page or as a
// binary message. get_net_info fills the texts, and after a failure its callers replace address,
// gateway and netmask with "Error", since an early return can leave a mix of new and old values.
// Drawing the page arms a timer flag that show_net_query_timer polls. The static texts and the
// timer state have no lock.
#define LOG_TAG "net_query"
#define IFCONFIG_READ_SIZE 512

namespace {

char g_ipaddr[NET_INFO_TEXT_SIZE];
char g_gateway[NET_INFO_TEXT_SIZE];
char g_netmask[NET_INFO_TEXT_SIZE];
char g_hwaddr[NET_INFO_TEXT_SIZE];

// g_page_drawn means something only while g_timer_on is true. The steady clock keeps a change of
// the system time from shortening or stretching the display.
bool g_timer_on = false;
std::chrono::steady_clock::time_point g_page_drawn;

// The text after `label`, searched from `from`, up to a character of `stop` (at most
// `limit` characters), into out; the position after the label, or npos.
size_t take_field(const std::string &text, size_t from, const char *label, const char *stop, size_t limit, char *out)
{
    // out needs room for limit + 1 characters and stays untouched when the label is missing.
    size_t at = text.find(label, from);
    if (at == std::string::npos)
        return at;
    at += strlen(label);
    size_t n = 0;
    // An empty stop text sets no delimiter, because strchr then matches only a NUL character; the
    // field ends at the limit or at the end of the text.
    while (at + n < text.size() && n < limit && !strchr(stop, text[at + n]))
        ++n;
    memcpy(out, text.data() + at, n);
    out[n] = '\0';
    // The start of the value is returned, so the next search can continue from this field.
    return at;
}

// The hardware address is left alone; get_net_info gives it its own "Error" text.
void set_error_texts(void)
{
    snprintf(g_ipaddr, sizeof g_ipaddr, "Error");
    snprintf(g_gateway, sizeof g_gateway, "Error");
    snprintf(g_netmask, sizeof g_netmask, "Error");
}

// Up to four decimal values of a dotted text, at most 16 characters read; a value of 256 or
// more ends the walk.
void parse_address(const char *text, uint8_t out[4])
{
    memset(out, 0, 4);
    int value = 0, count = 0;
    for (int i = 0; i < 16 && count < 4; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value >= 256)
                return;
            continue;
        }
        // Any character that is not a digit closes a value, so "Error" yields four zeros.
        out[count++] = (uint8_t)value;
        value = 0;
        if (c == '\0')
            break;
    }
}

// Four octets and their escape byte: 255 travels as 254 with bit i of the escape byte set.
void put_address(uint8_t *out, const uint8_t octets[4])
{
    uint8_t escape = 0;
    for (int i = 0; i < 4; i++) {
        out[i] = octets[i] == 0xFF ? 0xFE : octets[i];
        if (octets[i] == 0xFF)
            escape |= (uint8_t)(1 << i);
    }
    out[4] = escape;
}

} // namespace

int get_gateway(char *buffer)
{
    char text[32] = {};
    // A failed lookup gives an empty text, not an error; the result is 0 either way.
    if (util_net_ops.Func_net_get_gateway_str(text) != 0)
        text[0] = '\0';
    snprintf(buffer, NET_INFO_TEXT_SIZE, "%s", text);
    return 0;
}

int get_net_info(void)
{
    std::string out;
    krv_cmd_opt opt;
    opt.output = &out;
    krv_cmd_run({"ifconfig"}, opt);
    if (out.size() > IFCONFIG_READ_SIZE)
        out.resize(IFCONFIG_READ_SIZE);
    // A host with only eth0 up lists less than the read size; only an empty listing fails.
    if (out.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread %s failed\n", "ifconfig");
        return -1;
    }
    // The listing has to begin with eth0, otherwise the query fails.
    if (out.compare(0, 4, "eth0") != 0)
        return -1;
    // Seventeen characters are six two-digit hex pairs with five separators.
    size_t at = take_field(out, 0, "HWaddr ", "", 17, g_hwaddr);
    if (at == std::string::npos) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no HWaddr\n");
        snprintf(g_hwaddr, sizeof g_hwaddr, "Error");
        // A missing hardware address is not fatal; the address search starts again from the
        // beginning.
        at = 0;
    }
    at = take_field(out, at, "inet addr:", " \n", NET_INFO_TEXT_SIZE - 1, g_ipaddr);
    if (at == std::string::npos)
        return -1;
    if (get_gateway(g_gateway) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "get_gateway failed\n");
    if (take_field(out, at, "Mask:", "\n", NET_INFO_TEXT_SIZE - 1, g_netmask) == std::string::npos)
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ip: %s\n", g_ipaddr);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "mask: %s\n", g_netmask);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gateway: %s\n", g_gateway);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "mac: %s\n", g_hwaddr);
    return 1;
}

int get_net_ipaddr(const char *interface, char *buffer)
{
    // The socket only carries the ioctl; nothing is sent over it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", interface);
    int r = ioctl(fd, SIOCGIFADDR, &req);
    // Closed before the result is checked, so both outcomes release it.
    close(fd);
    if (r != 0)
        return -1;
    const sockaddr_in *a = (const sockaddr_in *)&req.ifr_addr;
    return inet_ntop(AF_INET, &a->sin_addr, buffer, INET_ADDRSTRLEN) ? 0 : -1;
}

int get_net_info_func(char *ipaddr, char *gateway, char *netmask)
{
    int r = get_net_info();
    if (r < 0) {
        set_error_texts();
        printf("DBG_INFO:%s %s[%04d] get net info failed\n", __FILE__, __func__, __LINE__);
    }
    memcpy(ipaddr, g_ipaddr, NET_INFO_TEXT_SIZE);
    memcpy(gateway, g_gateway, NET_INFO_TEXT_SIZE);
    memcpy(netmask, g_netmask, NET_INFO_TEXT_SIZE);
    return r;
}

int visca_net_info_query_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net info query\n");
    if (get_net_info() < 0) {
        set_error_texts();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Error: get net info\n");
    }
    char page[160];
    // The texts hold at most 19 characters each, so this is at most 83 characters; with 11
    // newlines, the FF and the NUL the page needs 96 of its 160 bytes.
    int n = snprintf(page, sizeof page, "IP:     %s\nGateWay:%s\nNetmask:%s", g_ipaddr, g_gateway, g_netmask);
    for (int i = 0; i < 11; i++)
        page[n++] = '\n';
    page[n++] = (char)0xFF;
    page[n] = '\0';
    set_osd_menu_show_flag(1);
    osd_show_text_page(page, 0);
    g_page_drawn = std::chrono::steady_clock::now();
    // Drawing the page again restarts the full display time.
    g_timer_on = true;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int visca_net_infor_query_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter visca_net_infor_query!\n");
    char ip[NET_INFO_TEXT_SIZE], gw[NET_INFO_TEXT_SIZE], mask[NET_INFO_TEXT_SIZE];
    get_net_info_func(ip, gw, mask);
    uint8_t octets[4];
    // Four header bytes, then five bytes each for address, gateway and netmask at offsets 4, 9 and
    // 14, and FF at 19. After a failed query the message still goes out, with zeros for all three.
    uint8_t message[20] = {0x81, 0x0A, 0x11, 0x12};
    parse_address(ip, octets);
    put_address(message + 4, octets);
    parse_address(gw, octets);
    put_address(message + 9, octets);
    parse_address(mask, octets);
    put_address(message + 14, octets);
    message[19] = 0xFF;
    int fd = get_stm32_fd();
    if (fd > 0 && write(fd, message, sizeof message) != (ssize_t)sizeof message)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "net info message not written\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

void show_net_query_timer(void)
{
    if (!g_timer_on)
        return;
    auto shown = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - g_page_drawn);
    // If the scaled delay is 6000 ms, 5,999,999 microseconds keep the page and 6,000,000 hide it.
    if (shown.count() <= (long long)krv_delay_scaled_ms(6000) * 1000 - 1)
        return;
    g_timer_on = false;
    set_osd_menu_show_flag(0);
    krv_fb_clear(get_show_flag());
    krv_osd_hide_menu_area();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "hide fb.\n");
}

// Only disarms the timer; the menu flag and the picture are left as they are, so the page that
// took over is not wiped.
void stop_net_query_timer(void) { g_timer_on = false; }

int net_query_timer_on(void) { return g_timer_on ? 1 : 0; }
