// The simulated gadget driver as a camera program finds it at start: the nodes of the
// gadget's composition and the virtual host's socket.
#include "krv_path.h"
#include "ugadget_sim.h"
#include "ugadget_usbhost.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace ugadget_sim {

namespace {

std::mutex g_boot_mutex;
bool g_powered = false;

std::map<std::string, unsigned long> read_conf()
{
    std::map<std::string, unsigned long> c = {{"uac", 1}, {"bulk", 0}};
    FILE *f = fopen(krv_sim_file("ugadget.conf").c_str(), "r");
    if (!f)
        return c;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        char *eq = strchr(line, '=');
        if (!eq || line[0] == '#')
            continue;
        std::string key(line, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        c[key] = strtoul(eq + 1, nullptr, 0);
    }
    fclose(f);
    return c;
}

} // namespace

int power_on()
{
    std::lock_guard<std::mutex> l(g_boot_mutex);
    if (g_powered)
        return 0;
    auto c = read_conf();
    uvc_gadget_config v{};
    v.control_intf = 0;
    v.streaming_intf = 1;
    v.status_interrupt_ep_address = 0x82;
    v.streaming_ep_address = 0x81;
    v.bulk_streaming_ep = c["bulk"] ? 1 : 0;
    v.uac_enable = c["uac"] ? 1 : 0;
    v.ConfigurationValue = 1;
    v.max_packet_size = 512;
    add_node(0, v);
    set_host_auto_take(0, true);
    if (v.uac_enable) {
        add_node(1, uvc_gadget_config{});
        set_uac_node(1, 1);
        struct stat st;
        const std::string pcm = krv_sim_file("uac_pcm");
        if (stat(pcm.c_str(), &st) != 0) {
            std::string dir = krv_sim_file("audio");
            mkdir(dir.c_str(), 0755);
            if (FILE *f = fopen(pcm.c_str(), "w")) {
                fprintf(f, "file:FILE=%s/uac_mic.raw,FORMAT=raw\n", dir.c_str());
                fclose(f);
            }
        }
    }
    if (ugadget_host::listen(krv_sim_file("usbhost.sock")) != 0)
        return -1;
    g_powered = true;
    return 0;
}

void power_off()
{
    std::lock_guard<std::mutex> l(g_boot_mutex);
    if (!g_powered)
        return;
    ugadget_host::stop();
    reset();
    g_powered = false;
}

} // namespace ugadget_sim
