// The camera's own link: the supervision loop reads eth0's state once a second and logs one
// line when the link goes down, one when it is back and one when the address changes. The
// kernel drops the routes through eth0 when its link goes down (and the gateway routes of an
// address that is removed) and brings back only the subnet's own route: the routes the
// camera had before are put back once the link is up again or the new address is in place.
// A push connected from an address the camera no longer has would wait minutes for TCP to
// give up: on an address change the pushes connect again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One IPv4 route of the interface, as the kernel's route table lists it (addresses in network
// byte order).
struct link_route_t {
    uint32_t dst = 0;
    uint32_t gateway = 0;
    uint32_t mask = 0;
    uint16_t flags = 0;
    int metric = 0;
    bool operator==(const link_route_t &o) const
    {
        return dst == o.dst && gateway == o.gateway && mask == o.mask;
    }
};

// What one look at the interface found.
struct link_reading_t {
    bool present = false; // the interface exists and its flags could be read
    bool up = false;      // administratively up and carrying (IFF_UP and IFF_RUNNING)
    std::string address;  // its IPv4 address as text, "" when it has none
    std::vector<link_route_t> routes;
};

// What a step decided: the lines to log, the routes to put back, and whether the address
// changed (the pushes then connect again from the new one).
struct link_events_t {
    std::vector<std::string> lines;
    std::vector<link_route_t> restore;
    bool readdressed = false;
};

// The watch's memory between steps; time in seconds of a monotonic clock.
class link_watch_t
{
public:
    link_events_t step(const link_reading_t &now, long long now_s);

private:
    bool started_ = false;
    bool up_ = false;
    long long down_since_s_ = 0;
    std::string address_;              // the last address the interface had
    std::vector<link_route_t> routes_; // its routes while the link was last up with an address
    bool restore_due_ = false;         // routes are to be checked once the link carries again
    int tries_ = 0;                    // passes that tried to put them back
};

// The routes of `ifname` listed in a route table text in the format of /proc/net/route.
std::vector<link_route_t> link_routes_parse(const char *table, const char *ifname);

// One pass of the supervision loop's look at eth0: logs the events and restores the routes.
void link_watch_pass(void);
