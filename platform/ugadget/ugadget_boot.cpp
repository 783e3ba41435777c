// The simulated gadget driver as a camera program finds it at start: the nodes of the
// gadget's composition and the virtual host's socket.
#include "krv_path.h"
#include "ugadget_pcm.h"
#include "ugadget_sim.h"
#include "ugadget_usbhost.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace ugadget_sim {

namespace {

// Guards g_powered and keeps power-on, serving and power-off from overlapping. The card has its
// own mutex.
std::mutex g_boot_mutex;
bool g_powered = false;

// The gadget card's microphone PCM as the host drains it: a buffer of four periods emptied in
// real time at the PCM's rate, every frame written kept in $KRV_ROOT/sim/audio/uac_mic.raw.
// (alsa-lib's null PCM, which the PCM name opens, never fills, so the audio function's fill
// control would see an endless underrun.)
struct realtime_card {
    // Taken by the three card operations; card_attach() and card_queued() expect it to be held
    // already.
    std::mutex mutex;
    FILE *file = nullptr;
    snd_pcm_t *pcm = nullptr;
    double start = 0;
    unsigned long long written = 0;
    unsigned rate = 48000;
    snd_pcm_uframes_t period = 480;
} g_card;

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The same handle returns at once, so the count of queued frames carries on between calls; a
// different handle starts again from an empty queue and reads its rate and period anew.
void card_attach(snd_pcm_t *pcm)
{
    if (g_card.pcm == pcm)
        return;
    g_card.pcm = pcm;
    g_card.written = 0;
    g_card.start = now_s();
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_get_params(pcm, &buffer, &g_card.period);
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = 0;
    if (snd_pcm_hw_params_current(pcm, hw) == 0 && snd_pcm_hw_params_get_rate(hw, &rate, nullptr) == 0 && rate)
        g_card.rate = rate;
    // Without a period from the PCM, 10 ms are assumed: 480 frames at 48000 Hz.
    if (!g_card.period)
        g_card.period = g_card.rate / 100;
}

// The queue is worked out from the clock: frames written since the start minus those the rate has
// consumed. At 48000 Hz, 1920 frames written 10 ms ago leave 1920 - 480 = 1440.
long long card_queued()
{
    const long long consumed = (long long)((now_s() - g_card.start) * g_card.rate);
    long long q = (long long)g_card.written - consumed;
    // If the start time stayed, the idle time would count against later writes and they would seem
    // drained on arrival.
    if (q < 0) { // the host drained it: start counting again from empty
        g_card.written = 0;
        g_card.start = now_s();
        q = 0;
    }
    return q;
}

int card_get_params(snd_pcm_t *pcm, snd_pcm_uframes_t *buffer, snd_pcm_uframes_t *period)
{
    std::lock_guard<std::mutex> l(g_card.mutex);
    card_attach(pcm);
    *period = g_card.period;
    *buffer = 4 * g_card.period;
    return 0;
}

snd_pcm_sframes_t card_avail(snd_pcm_t *pcm)
{
    std::lock_guard<std::mutex> l(g_card.mutex);
    card_attach(pcm);
    // card_write() takes any count without blocking, so the queue can exceed four periods; the
    // free space is then 0.
    const long long free = 4 * (long long)g_card.period - card_queued();
    return free < 0 ? 0 : (snd_pcm_sframes_t)free;
}

long card_write(snd_pcm_t *pcm, const void *frames, snd_pcm_uframes_t count, int)
{
    std::lock_guard<std::mutex> l(g_card.mutex);
    card_attach(pcm);
    if (!g_card.file)
        g_card.file = fopen(krv_sim_file("audio/uac_mic.raw").c_str(), "ab");
    if (g_card.file) {
        fwrite(frames, 1, (size_t)snd_pcm_frames_to_bytes(pcm, (snd_pcm_sframes_t)count), g_card.file);
        fflush(g_card.file);
    }
    // Called for its side effect: after a pause it restarts the clock before the new frames are
    // added. Otherwise 480 frames written after an idle second would be taken as consumed already.
    card_queued();
    g_card.written += count;
    return (long)count;
}

// power_off() compares with this address to recognise its own override.
const ugd_pcm_ops g_card_ops = {card_get_params, card_avail, card_write};

// The defaults stand for a missing file or key. Base 0 lets a value be decimal, 0x hexadecimal or
// octal, and text without a number gives 0. Only spaces before the equals sign are trimmed, so an
// indented key does not match.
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
    // Bit 7 of an endpoint address marks the direction to the host: 0x82 is IN endpoint 2, 0x81 IN
    // endpoint 1.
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
            // The result is ignored because the folder may exist already.
            mkdir(dir.c_str(), 0755);
            if (FILE *f = fopen(pcm.c_str(), "w")) {
                fputs("null\n", f);
                fclose(f);
            }
            ugd_pcm_set_override(&g_card_ops);
        }
    }
    g_powered = true;
    return 0;
}

// Needs power_on() first and gives -1 without it.
int serve_host()
{
    std::lock_guard<std::mutex> l(g_boot_mutex);
    if (!g_powered)
        return -1;
    return ugadget_host::listen(krv_sim_file("usbhost.sock"));
}

void power_off()
{
    std::lock_guard<std::mutex> l(g_boot_mutex);
    if (!g_powered)
        return;
    ugadget_host::stop();
    // An override that someone else has set in the meantime stays in place.
    if (ugd_pcm_override() == &g_card_ops)
        ugd_pcm_set_override(nullptr);
    reset();
    g_powered = false;
}

} // namespace ugadget_sim
