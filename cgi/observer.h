// Change notices: after a plugin rewrote a settings file it tells camcored to reload that
// group with the frame 81 0A 01 04 1D s FF, through a small observer object.
#pragma once
#include <cstdint>

struct _Observer {
    int32_t type;
    void (*update)();
};
typedef _Observer Observer;

struct _Object {
    Observer *Observers[10];
    int32_t sized;
    void (*notify)(_Object *);
    void (*addObserver)(_Object *, Observer *);
};
typedef _Object Object;

void Object_Constructor(Object *obj, Observer *observer);
void addObserver(Object *obj, Observer *observer);
void notify(Object *obj);

// Settings-group selectors of the reload notice.
enum {
    SYNC_SELECT_VIDEO = 0x01,
    SYNC_SELECT_AUDIO = 0x02,
    SYNC_SELECT_IMAGE = 0x03,
    SYNC_SELECT_IMAGE_RESTORE = 0x05,
    SYNC_SELECT_NDI = 0x15,
    SYNC_SELECT_DEVINFO = 0x16,
    SYNC_SELECT_TRACK = 0x17,
    SYNC_SELECT_TOUR = 0x19,
};
void net_visca_sync_select(int selector);

void observer_video();
void observer_audio();
void observer_image(); // the notice, then the image-save command 81 01 04 A5 10 FF
void observer_track();
void observer_tour();

// Sends one notice through an observer object, as a plugin does after its save.
void notify_once(void (*update)());
