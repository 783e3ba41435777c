// Network preset handlers: set, recall, clear and clear all. The microcontroller keeps the
// presets and moves the head; the camera forwards the frames, keeps the thumbnails of the
// special presets 186..194, and answers a recall once head and lens have stopped.
#include "ptz/mcu_link.h"
#include "control/net_command_handlers.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/ptz_return.h"
#include "video/mpp_hal_snap.h"
#include "ptz/visca.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#define LOG_TAG "PRESET"
#define SNAPSHOT_PATH "/dev/jpeg/snapshot.jpg"
// The snapshot thread normally answers within a frame or two; a thread that never answers
// must not hold the command processing thread for good.
#define SNAPSHOT_WAIT_STEPS 50 // of 100 ms

namespace {

const char *const kThumbnailDirs[] = {"/home/www/img/", "/data/img/"};

// A VISCA preset number is one byte before the frame end; FF would end the frame the
// microcontroller reads, so 0..254 are the presets there are (the position table's range).
#define VISCA_PRESET_MAX 254

// A VISCA preset frame whose number cannot be a preset: refused before anything is sent.
bool visca_preset_out_of_range(const uint8_t *frame, const net_reply_content_t *content)
{
    return content && content->protocol == NET_PROTOCOL_VISCA && frame[5] > VISCA_PRESET_MAX;
}

bool thumbnail_preset(int preset)
{
    return preset >= 186 && preset <= 194;
}

std::string thumbnail_path(const char *dir, int preset)
{
    char name[32];
    snprintf(name, sizeof name, "snapshot_preset_%03d.jpg", preset);
    return krv_path(std::string(dir) + name);
}

// true when the microcontroller's line took the frame.
bool to_mcu_and_usb(const uint8_t *frame, int length)
{
    bool sent = PRODUCT_write(PRODUCT_TARGET_STM32, frame, length) == length;
    PRODUCT_write(PRODUCT_TARGET_USB, frame, length);
    return sent;
}

// Asks the snapshot thread for a picture and copies it to both thumbnails of the preset.
void take_thumbnail(int preset)
{
    mcu_inquiry_forward(MCU_INQUIRY_OWN, nullptr);
    set_snap_request(1);
    int steps = 0;
    while (get_snap_request() == 1 && steps++ < SNAPSHOT_WAIT_STEPS)
        usleep(100 * 1000);
    if (get_snap_request() != 0) {
        // A file left from before is not this preset's picture.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "snapshot not written, preset %d keeps its thumbnail\n", preset);
        return;
    }
    std::error_code ec;
    const std::string snapshot = krv_path(SNAPSHOT_PATH);
    for (const char *dir : kThumbnailDirs) {
        std::filesystem::create_directories(krv_path(dir), ec);
        if (!std::filesystem::copy_file(snapshot, thumbnail_path(dir, preset),
                                        std::filesystem::copy_options::overwrite_existing, ec))
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "copy %s for preset %d: %s\n", SNAPSHOT_PATH, preset, ec.message().c_str());
    }
    unlink(snapshot.c_str());
}

// Recall or its speed form: the pending answer waits for the head and the lens to stop.
// Pelco requesters get no answers, so nothing waits for them.
int wait_for_preset(const net_reply_content_t *content)
{
    set_lens_stop_flag(0);
    ptz_return_preset_break_process_clean_status();
    if (content->protocol != NET_PROTOCOL_VISCA)
        return VISCA_REPLY_NONE;
    net_reply_content_t pending = *content;
    pending.ptz_return_type = KRV_PTZ_TYPE_PRESET;
    pending.pt_stop_mark = 1;
    int reply = ptz_return_creat(&pending) ? VISCA_REPLY_ACK : VISCA_REPLY_BUFFER_FULL;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "reply:%d\n", reply);
    return reply;
}

} // namespace

// VISCA 81 01 04 3F 01 pp FF; Pelco command 00 03 with the preset in byte 5. The
// microcontroller stores the preset and reports it; a VISCA requester gets its completion
// once the preset table holds the report on disk, "not executable" when it cannot.
int pt_set_preset_func(uint8_t *frame, net_reply_content_t *content)
{
    if (visca_preset_out_of_range(frame, content))
        return VISCA_REPLY_SYNTAX_ERROR;
    std::error_code ec;
    std::filesystem::create_directories(krv_path("/data/img/"), ec);
    if (thumbnail_preset(frame[5]))
        take_thumbnail(frame[5]);
    bool sent = to_mcu_and_usb(frame, 7);
    if (!content || content->protocol != NET_PROTOCOL_VISCA)
        return VISCA_REPLY_ACK_COMPLETION;
    if (!sent) {
        static krv_log_every unsent_log(10);
        unsigned skipped = 0;
        if (unsent_log.due(&skipped))
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "preset %d not sent to the microcontroller (%u more since)\n", frame[5], skipped);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return ptz_return_creat_preset_store(content, frame[5]) ? VISCA_REPLY_ACK : VISCA_REPLY_BUFFER_FULL;
}

// VISCA 81 01 04 3F 02 pp FF; Pelco command 00 07. Preset 95 is answered at once.
int pt_call_preset_func(uint8_t *frame, net_reply_content_t *content)
{
    if (visca_preset_out_of_range(frame, content))
        return VISCA_REPLY_SYNTAX_ERROR;
    to_mcu_and_usb(frame, 7);
    if (frame[5] == 95)
        return VISCA_REPLY_ACK_COMPLETION;
    return wait_for_preset(content);
}

// 81 01 04 3F + five parameter bytes + FF: the recall with speeds (byte 4 01 answers at once).
int net_visca_call_ptz_speed_preset_func(uint8_t *frame, net_reply_content_t *content)
{
    for (int i = 0; i < 10; ++i)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd[%d]:%#x\n", i, frame[i]);
    // An FF among the parameters would end the frame early on the microcontroller's line.
    for (int i = 4; i < 9; ++i)
        if (frame[i] == 0xFF)
            return VISCA_REPLY_SYNTAX_ERROR;
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, 10);
    if (frame[4] == 0x01)
        return VISCA_REPLY_ACK_COMPLETION;
    return wait_for_preset(content);
}

// VISCA 81 01 04 3F 00 pp FF; Pelco command 00 05.
int pt_clear_preset_func(uint8_t *frame, net_reply_content_t *content)
{
    if (visca_preset_out_of_range(frame, content))
        return VISCA_REPLY_SYNTAX_ERROR;
    int preset = frame[5];
    if (thumbnail_preset(preset))
        for (const char *dir : kThumbnailDirs)
            unlink(thumbnail_path(dir, preset).c_str());
    to_mcu_and_usb(frame, 7);
    ptz_position_reset(preset);
    return VISCA_REPLY_ACK_COMPLETION;
}

int pt_clear_all_preset_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu_and_usb(frame, 6);
    delete_preset_files();
    return VISCA_REPLY_ACK_COMPLETION;
}
