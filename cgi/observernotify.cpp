// The notice functions of the observers.
#include "isocket.h"
#include "observer.h"

void net_visca_sync_select(int selector)
{
    unsigned char frame[7] = {0x81, 0x0A, 0x01, 0x04, 0x1D, static_cast<unsigned char>(selector), 0xFF};
    send_net_frame(frame, sizeof frame);
}

void observer_video() { net_visca_sync_select(SYNC_SELECT_VIDEO); }
void observer_audio() { net_visca_sync_select(SYNC_SELECT_AUDIO); }

void observer_image()
{
    net_visca_sync_select(SYNC_SELECT_IMAGE);
    static const unsigned char save[6] = {0x81, 0x01, 0x04, 0xA5, 0x10, 0xFF};
    send_net_frame(save, sizeof save);
}

void observer_track() { net_visca_sync_select(SYNC_SELECT_TRACK); }
void observer_tour() { net_visca_sync_select(SYNC_SELECT_TOUR); }
