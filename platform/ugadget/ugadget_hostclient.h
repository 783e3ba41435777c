// A virtual USB host in C++ for the gadget stand-in's socket (ugadget_usbhost.h): connects at
// a speed, runs control transfers, reads answers or stalls, status packets and the serial
// string, and records every control transfer as a usbmon capture (pcap link type 220).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ugadget_host_client {
public:
    enum { OK = 0, STALL = 1, REFUSED = 2 };
    struct answer {
        int status = REFUSED;
        std::vector<uint8_t> data;
    };

    ugadget_host_client() = default;
    ~ugadget_host_client();
    ugadget_host_client(const ugadget_host_client &) = delete;
    ugadget_host_client &operator=(const ugadget_host_client &) = delete;

    // Opens the socket; with a capture path, control transfers are recorded there.
    bool open(const std::string &socket_path, const std::string &pcap_path = "");
    void close();
    bool connect(uint32_t speed); // 2 full, 3 high, 5 super
    bool disconnect();
    answer control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                   uint16_t length, const std::vector<uint8_t> &out = {});
    answer get_descriptor(uint8_t type, uint8_t index, uint16_t length, uint16_t lang = 0);
    // The whole configuration descriptor at `index` (header first, then wTotalLength bytes).
    std::vector<uint8_t> configuration_descriptor(uint8_t index = 0);
    int set_configuration(uint8_t value);
    int set_interface(uint8_t interface, uint8_t alt);
    // The next status packet of the interrupt endpoint; false when none is pending.
    bool status_packet(std::vector<uint8_t> *packet);
    std::string serial();

private:
    answer call(char op, const std::vector<uint8_t> &payload);
    void record(char kind, uint8_t ep, const uint8_t *setup, const std::vector<uint8_t> &data,
                uint32_t length, int32_t status);
    int fd_ = -1;
    FILE *pcap_ = nullptr;
    uint64_t urb_ = 0xFFFF880000002000ULL;
};
