// The sound card's control interface as camcored's mixer settings use it: open a card,
// find an element, read it, parse a value text into it and write it.
//
// On the product each call is the ALSA call of the same name (snd_ctl_open,
// snd_ctl_elem_info, snd_ctl_elem_read, snd_ctl_ascii_value_parse, snd_ctl_elem_write,
// snd_ctl_close). In simulation (KRV_ROOT set) the card "default" is an in-memory card of
// integer controls known by number (numid=N); a test machine need not have a sound card.
// Results are 0 or a negative errno, as in ALSA.
#pragma once
#include <alsa/asoundlib.h>

struct alsactl;

int alsactl_open(alsactl **handle, const char *card);
// Looks the element up and completes the id from what the card knows of it.
int alsactl_elem_info(alsactl *handle, snd_ctl_elem_id_t *id);
int alsactl_elem_read(alsactl *handle, const snd_ctl_elem_id_t *id);
// Parses the text into the element value read last (clamped to the element's range).
int alsactl_value_parse(alsactl *handle, const char *text);
int alsactl_elem_write(alsactl *handle);
int alsactl_close(alsactl *handle);

// ---- simulation ----
// The built-in card: integer controls numid=2, 3, 31 and 34 with range 0..255, value 0.
void alsactl_sim_reset(void);
void alsactl_sim_add(unsigned numid, long min, long max, long value);
// The value of a control; false when the card has no such control.
bool alsactl_sim_value(unsigned numid, long *value);
// Writes of a control since the reset.
int alsactl_sim_writes(unsigned numid);
