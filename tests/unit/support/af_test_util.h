// The autofocus program's end of the link for tests: the socket the link's messages go to,
// the socket rx_from_af reads events from, the lens file, and pipes standing for the two
// serial lines.
#pragma once
#include "net_test_util.h"

#include <cstdint>
#include <string>
#include <vector>

struct af_peer_t {
    int commands = -1; // the link sends here (127.0.0.1, a port of its own)
    int events = -1;   // rx_from_af reads here
    int sender = -1;
    af_peer_t();
    ~af_peer_t();
    af_peer_t(const af_peer_t &) = delete;
    af_peer_t &operator=(const af_peer_t &) = delete;
    // The messages received so far, as hex, in order; waits up to wait_ms for the first.
    std::vector<std::string> messages(int wait_ms = 50);
    // Sends an event and lets rx_from_af read it; rx_from_af's result.
    int event(const bytes_t &datagram);
};

// The fields of a lens command record a test expects (the rest zero), in record order.
struct lens_cmd_t {
    int mode = 0, focus_speed = 0, zoom_speed = 0, focus_dir = 0, zoom_dir = 0;
    int zoom_target = 0, focus_target = 0;
    int autofocus_en = 0, af_sensitivity = 0, af_region = 0;
};
// The w 0 message of such a record, as hex.
std::string w0(const lens_cmd_t &c);

// A lens status report (r 0) with lens_move as given.
bytes_t af_status(int lens_move);

// Writes the lens block in place (the mapping sees it at once).
void write_lens_file(const std::string &path, const uint16_t fields[8]);

