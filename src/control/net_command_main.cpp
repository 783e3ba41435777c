// The network dispatcher: reply context, VISCA-over-IP header, Pelco address filter, the
// serial-number set command, the table lookup and the two camera-wide rules around it (in
// standby only the power command runs; while tracking steers the camera, the operator's
// pan-tilt drives become notices to the tracker).
#include "control/net_command.h"

#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "krv_log.h"
#include "control/net_command_handlers.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/track_area.h"
#include "util_common_base_function.h"

#include <cstring>

// Each received frame passes through net_command_process, which builds a fresh reply context,
// strips a VISCA-over-IP header if there is one and chooses the protocol from the first byte: FF
// for Pelco-D, A0 for Pelco-P, anything else VISCA. Pelco frames end in their handler without a
// reply, while a VISCA handler's code goes back through net_reply_message. Table lookups share one
// matcher, which net_command_known also uses to test a frame without running it. The addresses and
// the track area are file-wide state, reached from outside through the functions at the end.
#define LOG_TAG "NETCMD"

namespace {

int32_t g_visca_address = 1;
int32_t g_pelco_d_address = 1;
int32_t g_pelco_p_address = 1;
track_area_t g_track_area;

// Lengths must be equal before any byte is compared. An FF inside a pattern stands for any
// operand, which is why callers still look at the operand bytes after a match.
bool matches(const uint8_t *frame, int length, const uint8_t *pattern, int pattern_length)
{
    return length == pattern_length && net_visca_pattern_compare(frame, pattern, length) == 0;
}

void pelco_dispatch(uint8_t *frame, int length, net_reply_content_t *content, const visca_cmd_entry_t *table,
                    int size, int own_address, int protocol, const char *name)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "net %s command\n", name);
    // A frame for another address is dropped without an answer, as is one with no table row.
    if (content->address != own_address) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "net %s address error\n", name);
        return;
    }
    const visca_cmd_entry_t *e = net_visca_find(table, size, frame, length);
    if (!e)
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "net %s command process\n", name);
    content->protocol = protocol;
    e->handler(frame, content); // Pelco frames are never answered
}

bool serial_number_set_frame(const uint8_t *frame, int length)
{
    // The serial number varies in length, so it cannot be a table row, where the length is fixed.
    // With four head bytes and the final FF, 10 to 37 bytes leave room for 5 to 32 bytes of data.
    static const uint8_t kHead[] = {0x81, 0x0B, 0x01, 0x23};
    return length >= 10 && length <= 37 && memcmp(frame, kHead, sizeof kHead) == 0 && frame[length - 1] == 0xFF;
}

// While tracking is on and no OSD page is shown: the tracker notice that stands for an
// operator's pan-tilt frame (length of the notice), 0 when the frame runs as it is, or -1
// when it is refused.
int tracking_notice(const uint8_t *frame, int length, uint8_t notice[6])
{
    static const uint8_t kDrive[] = {0x81, 0x01, 0x06, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const uint8_t kHome[] = {0x81, 0x01, 0x06, 0x04, 0xFF};
    uint8_t target;
    if (matches(frame, length, kDrive, sizeof kDrive)) {
        // Bytes 6 and 7 hold the pan and tilt directions; only pure left (01 03) and pure right
        // (02 03) have a notice. So 81 01 06 01 05 05 01 03 FF becomes 81 0A 11 A3 02 FF, and the
        // speeds are lost. Vertical and diagonal drives and the stop (03 03) are refused.
        if (frame[6] == 0x01 && frame[7] == 0x03) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "------------------------ left  cmd\n");
            target = 0x02;
        } else if (frame[6] == 0x02 && frame[7] == 0x03) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "------------------------ right cmd\n");
            target = 0x03;
        } else {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "------------------------ other pt cmds\n");
            return -1;
        }
    } else if (matches(frame, length, kHome, sizeof kHome)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "------------------------ home cmd\n");
        target = 0x04;
    } else {
        return 0;
    }
    const uint8_t select[6] = {0x81, 0x0A, 0x11, 0xA3, target, 0xFF};
    memcpy(notice, select, sizeof select);
    return (int)sizeof select;
}

int visca_dispatch(uint8_t *frame, int length, net_reply_content_t *content)
{
    // The lookup comes before the standby test, so an unknown frame is a syntax error even in
    // standby, while a known inquiry is refused there as not executable.
    const visca_cmd_entry_t *e = net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, frame, length);
    if (!e)
        return VISCA_REPLY_SYNTAX_ERROR;
    content->protocol = NET_PROTOCOL_VISCA;
    if (get_video_on_state() == 0) {
        static const uint8_t kPower[] = {0x81, 0x01, 0x04, 0x00, 0xFF, 0xFF};
        if (matches(frame, length, kPower, sizeof kPower))
            return e->handler(frame, content);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "camera standby\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    if (get_osd_menu_show_flag() == 0 && track_area_get(g_track_area.track) == 1) {
        uint8_t notice[6];
        int n = tracking_notice(frame, length, notice);
        if (n < 0)
            return VISCA_REPLY_NOT_EXECUTABLE;
        // The notice replaces the operator's frame, whose own handler does not run, but the reply
        // still goes to the operator through the same content. The notice buffer lives only for
        // this call.
        if (n > 0)
            return net_visca_people_track_select_target_func(notice, content);
    }
    return e->handler(frame, content);
}

} // namespace

int net_visca_pattern_compare(const uint8_t *frame, const uint8_t *pattern, int n)
{
    return util_common_base_ops.Func_cmd_compare(frame, n, pattern, n);
}

const visca_cmd_entry_t *net_visca_find(const visca_cmd_entry_t *table, int size, const uint8_t *frame, int length)
{
    // The first matching row wins, so a row with fixed operands must stand before a row whose
    // wildcards also cover it.
    for (int i = 0; i < size; ++i)
        if (matches(frame, length, table[i].pattern, (int)table[i].length))
            return &table[i];
    return nullptr;
}

bool net_command_known(const uint8_t *frame, int length)
{
    // The limit of 64 keeps the copy below within its buffer.
    if (!frame || length <= 0 || length > 64)
        return false;
    if (frame[0] == 0xFF)
        return net_visca_find(net_pelco_d_cmd_table, net_pelco_d_cmd_table_size, frame, length) != nullptr;
    if (frame[0] == 0xA0)
        return net_visca_find(net_pelco_p_cmd_table, net_pelco_p_cmd_table_size, frame, length) != nullptr;
    if (frame[0] < 0x81 || frame[0] > 0x88 || frame[length - 1] != 0xFF)
        return false;
    // Table patterns begin with 81, so addresses 81 to 88 are all tested as 81. The change is made
    // in a copy, leaving the caller's frame as received.
    uint8_t visca[64];
    memcpy(visca, frame, (size_t)length);
    visca[0] = 0x81;
    return serial_number_set_frame(visca, length) ||
           net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, visca, length) != nullptr;
}

int net_command_process(uint8_t *frame, int length, int channel, int fd, int address, int index,
                        const struct sockaddr_in *addr, uint32_t tcp_generation)
{
    net_reply_content_t content{};
    content.fd = fd;
    content.channel = channel;
    content.protocol = NET_PROTOCOL_VISCA;
    if (addr)
        content.addr = *addr;
    content.address = address;
    // Spreads clients over the two VISCA sockets by index: 4 gives socket 1 and 5 gives socket 2.
    content.socket_num = index % 2 + 1;
    content.tcp_generation = tcp_generation;
    if (channel == NET_CHANNEL_VISCA_OVER_IP) {
        // A packet with nothing after its header is dropped without a reply. Otherwise the
        // sequence number in header bytes 4 to 7 is kept for the answer before frame and length
        // move on to the command itself.
        if (length <= VISCA_OVER_IP_HEADER_LEN)
            return 0;
        memcpy(content.visca_over_ip_seq, frame + 4, 4);
        set_visca_over_ip_seq(content.visca_over_ip_seq);
        frame += VISCA_OVER_IP_HEADER_LEN;
        length -= VISCA_OVER_IP_HEADER_LEN;
    }
    if (length <= 0)
        return 0;
    if (frame[0] == 0xFF) {
        pelco_dispatch(frame, length, &content, net_pelco_d_cmd_table, net_pelco_d_cmd_table_size,
                       g_pelco_d_address, NET_PROTOCOL_PELCO_D, "pelco-d");
        return 0;
    }
    if (frame[0] == 0xA0) {
        pelco_dispatch(frame, length, &content, net_pelco_p_cmd_table, net_pelco_p_cmd_table_size,
                       g_pelco_p_address, NET_PROTOCOL_PELCO_P, "pelco-p");
        return 0;
    }
    int code;
    // Earlier failures are cleared before the handler runs, so that settings_sync_reply_code
    // further down judges this command only.
    settings_sync_clear_failure();
    if (serial_number_set_frame(frame, length))
        code = visca_set_serial_num_cmd_func(frame, &content);
    else
        code = visca_dispatch(frame, length, &content);
    code = settings_sync_reply_code(code);
    // An inquiry (8x 09 ..) carries no socket number: its error reads 90 60 41 FF.
    if (code == VISCA_REPLY_NOT_EXECUTABLE && length >= 2 && frame[0] == 0x81 && frame[1] == 0x09)
        content.socket_num = 0;
    net_reply_message(code, &content);
    return 0;
}

track_area_t *get_track_area(void)
{
    // Callers get the live object, not a copy, so a change they make to it is seen by the tracking
    // test in visca_dispatch at the next frame.
    return &g_track_area;
}

void set_visca_address(int32_t address)
{
    // A value outside 1 to 8 is ignored and the old address stays; the log shows the address in
    // force, not the one asked for. The two Pelco setters work the same way with their own ranges.
    if (address >= 1 && address <= 8)
        g_visca_address = address;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_address:%d\n", g_visca_address);
}

void set_pelco_d_address(int32_t address)
{
    if (address >= 0 && address <= 255)
        g_pelco_d_address = address;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pelco_d_address:%d\n", g_pelco_d_address);
}

void set_pelco_p_address(int32_t address)
{
    if (address >= 0 && address <= 31)
        g_pelco_p_address = address;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pelco_p_address:%d\n", g_pelco_p_address);
}

int get_visca_address(void) { return g_visca_address; }
int get_pelco_d_address(void) { return g_pelco_d_address; }
int get_pelco_p_address(void) { return g_pelco_p_address; }
