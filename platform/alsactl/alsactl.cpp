/*
 * Runs mixer control calls against a real ALSA card or, in simulation, against a process-wide map
 * of integer controls. A caller opens a handle, looks an element up, reads it, parses a text and
 * writes, in that order, because each step leaves state in the handle for the next. On a real card
 * that state is the ALSA info and value objects; in simulation it is the element number and one
 * parsed number. A mutex guards the simulated card, but not the handles.
 */
#include "alsactl.h"

#include "krv_path.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <mutex>

namespace {

struct sim_control {
    long min;
    long max;
    long value;
    int writes;
};

std::mutex g_sim_mutex;
std::map<unsigned, sim_control> g_sim_card;
bool g_sim_loaded = false;

// The caller must hold g_sim_mutex. The flag makes this run once until a reset, so later changes
// to the built-in controls are not undone.
void sim_load_locked()
{
    if (g_sim_loaded)
        return;
    g_sim_loaded = true;
    for (unsigned numid : {2u, 3u, 31u, 34u})
        g_sim_card[numid] = sim_control{0, 255, 0, 0};
}

} // namespace

struct alsactl {
    bool sim = false;
    // This pointer and the next two stay null in simulation.
    snd_ctl_t *ctl = nullptr;
    snd_ctl_elem_info_t *info = nullptr;
    snd_ctl_elem_value_t *value = nullptr;
    unsigned numid = 0; // simulation: the element found
    // The value waiting to be written in simulation: a read sets it, a parse replaces it and a
    // write stores it.
    long parsed = 0;
};

int alsactl_open(alsactl **handle, const char *card)
{
    alsactl *h = new alsactl;
    h->sim = krv_simulation();
    if (h->sim) {
        if (std::string(card) != "default") {
            delete h;
            return -ENODEV;
        }
    } else {
        int err = snd_ctl_open(&h->ctl, card, 0);
        if (err < 0) {
            delete h;
            return err;
        }
        snd_ctl_elem_info_malloc(&h->info);
        snd_ctl_elem_value_malloc(&h->value);
    }
    *handle = h;
    return 0;
}

int alsactl_elem_info(alsactl *h, snd_ctl_elem_id_t *id)
{
    if (!h->sim) {
        snd_ctl_elem_info_set_id(h->info, id);
        int err = snd_ctl_elem_info(h->ctl, h->info);
        if (err < 0)
            return err;
        snd_ctl_elem_info_get_id(h->info, id);
        return 0;
    }
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    sim_load_locked();
    unsigned numid = snd_ctl_elem_id_get_numid(id);
    if (!g_sim_card.count(numid))
        return -ENOENT;
    // The simulated read, parse and write go by this number, not by an id passed to them, so the
    // lookup has to come first.
    h->numid = numid;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    return 0;
}

int alsactl_elem_read(alsactl *h, const snd_ctl_elem_id_t *id)
{
    if (!h->sim) {
        snd_ctl_elem_value_set_id(h->value, id);
        return snd_ctl_elem_read(h->ctl, h->value);
    }
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    auto it = g_sim_card.find(h->numid);
    if (it == g_sim_card.end())
        return -ENOENT;
    h->parsed = it->second.value;
    return 0;
}

int alsactl_value_parse(alsactl *h, const char *text)
{
    if (!h->sim)
        return snd_ctl_ascii_value_parse(h->ctl, h->value, h->info, text);
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    auto it = g_sim_card.find(h->numid);
    if (it == g_sim_card.end())
        return -ENOENT;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text)
        return -EINVAL;
    // With the range 0..255, "300" becomes 255 and "-5" becomes 0. Text after the number is
    // ignored, so "12abc" gives 12.
    h->parsed = v < it->second.min ? it->second.min : v > it->second.max ? it->second.max : v;
    return 0;
}

int alsactl_elem_write(alsactl *h)
{
    if (!h->sim)
        return snd_ctl_elem_write(h->ctl, h->value);
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    auto it = g_sim_card.find(h->numid);
    if (it == g_sim_card.end())
        return -ENOENT;
    it->second.value = h->parsed;
    // Counts writes that leave the value unchanged as well.
    it->second.writes++;
    return 0;
}

int alsactl_close(alsactl *h)
{
    int err = 0;
    if (!h->sim) {
        err = snd_ctl_close(h->ctl);
        snd_ctl_elem_info_free(h->info);
        snd_ctl_elem_value_free(h->value);
    }
    // Freed even when closing the card failed, so the handle is gone whatever the result.
    delete h;
    return err;
}

void alsactl_sim_reset(void)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    g_sim_card.clear();
    g_sim_loaded = false;
    sim_load_locked();
}

void alsactl_sim_add(unsigned numid, long min, long max, long value)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    // Loading comes first, because a later first load would overwrite an added control numbered 2,
    // 3, 31 or 34. Adding an existing number replaces it and restarts its write count.
    sim_load_locked();
    g_sim_card[numid] = sim_control{min, max, value, 0};
}

bool alsactl_sim_value(unsigned numid, long *value)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    sim_load_locked();
    auto it = g_sim_card.find(numid);
    if (it == g_sim_card.end())
        return false;
    *value = it->second.value;
    return true;
}

int alsactl_sim_writes(unsigned numid)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    sim_load_locked();
    auto it = g_sim_card.find(numid);
    return it == g_sim_card.end() ? 0 : it->second.writes;
}
