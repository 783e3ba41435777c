/*
 * Once a pass, takes a reading of eth0 through ioctls and /proc/net/route, lets a state machine
 * compare it with what it remembers, and then carries out the result. The decision in step() does
 * no I/O: it returns log lines, routes to add and an address-change mark, and link_watch_pass()
 * acts on them. Nothing reports whether an added route took hold; the next reading shows it. The
 * state lives in one object that persists between passes, so passes have to run one after another.
 */
#include "core/link_watch.h"

#include "core/main_app.h"

#include "krv_log.h"
#include "krv_path.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#define LOG_TAG "main"

namespace {

const char kIfName[] = "eth0";
// Passes that try to put the routes back before the watch gives up on them (the subnet's own
// route, which a gateway route needs, may come a moment after the link).
const int kRestoreTries = 5;

// Gateway and metric are left out on purpose of the match: a destination that is now reached
// through another gateway counts as present, so the remembered route is not added beside it.
bool has_destination(const std::vector<link_route_t> &routes, const link_route_t &r)
{
    return std::any_of(routes.begin(), routes.end(),
                       [&](const link_route_t &o) { return o.dst == r.dst && o.mask == r.mask; });
}

std::string route_text(const link_route_t &r)
{
    char dst[INET_ADDRSTRLEN] = "", gw[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = r.dst;
    inet_ntop(AF_INET, &a, dst, sizeof dst);
    a.s_addr = r.gateway;
    inet_ntop(AF_INET, &a, gw, sizeof gw);
    return std::string(dst) + "/" + std::to_string(__builtin_popcount(r.mask)) + " via " + gw;
}

} // namespace

link_events_t link_watch_t::step(const link_reading_t &now, long long now_s)
{
    link_events_t ev;
    bool up = now.present && now.up;
    // The first reading is only a baseline: nothing is logged or restored, and routes are
    // remembered only if the link is up with an address.
    if (!started_) {
        started_ = true;
        up_ = up;
        address_ = now.address;
        if (up && !now.address.empty())
            routes_ = now.routes;
        return ev;
    }
    // While the link is down, address_ and routes_ stay untouched, as they are what the later
    // readings are compared with. Only the first down pass logs and notes the time.
    if (!up) {
        if (up_) {
            ev.lines.push_back(std::string(kIfName) + (now.present ? " link is down" : " is gone"));
            down_since_s_ = now_s;
            restore_due_ = true;
            tries_ = 0;
        }
        up_ = false;
        return ev;
    }
    std::vector<link_route_t> missing;
    for (const link_route_t &r : routes_)
        if (!has_destination(now.routes, r))
            missing.push_back(r);
    if (!up_) {
        std::string line = std::string(kIfName) + " link is up again after " + std::to_string(now_s - down_since_s_) + " s";
        if (!missing.empty() && !now.address.empty())
            line += ", putting back " + std::to_string(missing.size()) + (missing.size() == 1 ? " route" : " routes");
        ev.lines.push_back(line);
        up_ = true;
    }
    if (now.address.empty()) {
        // The address is being replaced: the routes that went with it come back with the next.
        restore_due_ = true;
        tries_ = 0;
        return ev;
    }
    // address_ is not cleared when the address vanishes, so losing an address and getting the same
    // one back logs nothing, while getting a different one is still seen as a change.
    if (now.address != address_) {
        if (!address_.empty()) {
            ev.lines.push_back(std::string(kIfName) + " address changed from " + address_ + " to " + now.address);
            ev.readdressed = true;
        }
        address_ = now.address;
        restore_due_ = true;
        tries_ = 0;
    }
    if (restore_due_ && !missing.empty()) {
        // With a limit of 5, tries_ values 0 to 4 each hand out the routes still missing. The
        // sixth pass logs them and falls through, so the snapshot below drops them.
        if (tries_++ < kRestoreTries) {
            ev.restore = missing;
            return ev; // the snapshot stays until they are back or given up
        }
        std::string line = std::string(kIfName) + ": " + std::to_string(missing.size()) + " routes not put back:";
        for (const link_route_t &r : missing)
            line += " " + route_text(r);
        ev.lines.push_back(line);
    }
    // Reached when no restore is due, nothing is missing, or the tries are used up. From here the
    // snapshot follows the table on each pass, so a route removed while the link stays up is
    // forgotten, not put back.
    restore_due_ = false;
    routes_ = now.routes;
    return ev;
}

std::vector<link_route_t> link_routes_parse(const char *table, const char *ifname)
{
    std::vector<link_route_t> out;
    const char *p = table;
    bool header = true;
    while (p && *p) {
        const char *end = strchr(p, '\n');
        std::string line(p, end ? (size_t)(end - p) : strlen(p));
        // A last line without a newline ends the loop through the null pointer; a null or empty
        // table yields an empty list.
        p = end ? end + 1 : nullptr;
        if (header) {
            header = false;
            continue;
        }
        char name[IFNAMSIZ + 1];
        unsigned dst = 0, gw = 0, flags = 0, refcnt = 0, use = 0, mask = 0;
        int metric = 0;
        // The width 16 plus the terminator fits name exactly. A line that does not yield all eight
        // fields is skipped.
        if (sscanf(line.c_str(), "%16s %X %X %X %u %u %d %X", name, &dst, &gw, &flags, &refcnt, &use, &metric,
                   &mask) != 8)
            continue;
        if (strcmp(name, ifname) != 0 || !(flags & RTF_UP))
            continue;
        link_route_t r;
        r.dst = dst; // the kernel prints the address words in network byte order as they are
        r.gateway = gw;
        r.mask = mask;
        r.flags = (uint16_t)flags;
        r.metric = metric;
        out.push_back(r);
    }
    return out;
}

namespace {

int ioctl_socket(void)
{
    // Opened on the first call and kept for the life of the process; the interface and route
    // ioctls need a socket only as a handle.
    static int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

link_reading_t read_link(void)
{
    link_reading_t r;
    int fd = ioctl_socket();
    if (fd < 0)
        return r;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, kIfName, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        return r;
    r.present = true;
    // Both flags are needed: an interface can be administratively up while its cable carries
    // nothing.
    r.up = (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING);
    if (!r.up)
        return r;
    // The request's flags and address share one union, so the flags just read are cleared before
    // the structure is used again.
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, kIfName, IFNAMSIZ - 1);
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        char buf[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &((sockaddr_in *)&ifr.ifr_addr)->sin_addr, buf, sizeof buf);
        r.address = buf;
    }
    // /proc is the kernel's own, never mapped under the device root.
    FILE *f = fopen("/proc/net/route", "re");
    if (f) {
        std::string table;
        char chunk[1024];
        size_t n;
        // Files in /proc report no useful size, so the table is read in chunks until nothing more
        // comes.
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            table.append(chunk, n);
        fclose(f);
        r.routes = link_routes_parse(table.c_str(), kIfName);
    }
    return r;
}

// Quiet on failure: the watch tries again in the next passes and then names what is missing.
void add_route(const link_route_t &route)
{
    struct rtentry rt;
    memset(&rt, 0, sizeof rt);
    auto fill = [](struct sockaddr *sa, uint32_t addr) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = addr;
        memcpy(sa, &in, sizeof in);
    };
    fill(&rt.rt_dst, route.dst);
    fill(&rt.rt_gateway, route.gateway);
    fill(&rt.rt_genmask, route.mask);
    // Only these three flags are passed on; any other bit listed for the route is dropped.
    rt.rt_flags = (unsigned short)(route.flags & (RTF_UP | RTF_GATEWAY | RTF_HOST));
    rt.rt_metric = (short)(route.metric + 1); // the ioctl takes the metric one higher than it lists
    char dev[IFNAMSIZ];
    snprintf(dev, sizeof dev, "%s", kIfName);
    rt.rt_dev = dev;
    if (ioctl(ioctl_socket(), SIOCADDRT, &rt) != 0 && errno != EEXIST)
        return;
}

long long monotonic_s(void)
{
    // A monotonic clock keeps the logged down time right when the system date is set in between.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

link_watch_t g_link_watch;

} // namespace

void link_watch_pass(void)
{
    link_events_t ev = g_link_watch.step(read_link(), monotonic_s());
    for (const std::string &line : ev.lines)
        KRV_SYSLOG(LOG_NOTICE, LOG_TAG, "%s\n", line.c_str());
    // The supervision loop tests this flag before it calls this pass, so the RTMP links restart in
    // the following pass, about a second later.
    if (ev.readdressed)
        set_rtmp_restart_flag(1);
    // In simulation the host's own routes are never touched.
    if (ev.restore.empty() || (krv_simulation() && !krv_in_private_netns()))
        return;
    // A gateway route refused because its subnet route is not there yet is still missing in the
    // next reading, and step() hands it out again until its tries run out.
    for (const link_route_t &r : ev.restore)
        add_route(r);
}
