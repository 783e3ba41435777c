// Recording page (udisk) and photo booth (booth): the USB disk's presence, mount state and
// sizes, the recording settings and status, disk and recording commands, the camera clock;
// the booth's settings frame, export, disk release and status.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "isocket.h"
#include "krv_clock.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "plugins.h"

namespace {

// Compared with the mount table only after krv_path has mapped it.
const char MOUNT_POINT[] = "/mnt/usb";

void print_reply(request *, response *resp, void *) { response_print(resp); }
void print_reply_404(request *, response *resp, void *) { response_print(resp, true); }

// Callers must free their buffer and return after this, or the common ending would set another
// body over the refusal.
void refuse(response *resp)
{
    resp->status_code = 404;
    response_set_content(resp, CGI_JSON_FAILED);
}

} // namespace

// Both sizes are whole MiB, rounded down: 262144 blocks of 4096 bytes give 1024. The widening to
// 64 bits comes before the multiplication, which could overflow in 32. On failure the outputs are
// left alone, so the caller has to preset them.
int getStorageInfo(const char *mountPoint, int *capacity, int *freeCapacity)
{
    struct statvfs st;
    if (statvfs(krv_cpath(mountPoint), &st) != 0)
        return -1;
    *capacity = static_cast<int>(static_cast<unsigned long long>(st.f_bsize) * st.f_blocks / (1ULL << 20));
    *freeCapacity = static_cast<int>(static_cast<unsigned long long>(st.f_bsize) * st.f_bavail / (1ULL << 20));
    return 0;
}

// The disk counts as mounted when the mount table names the mount point (as the device sees it).
int check_mount()
{
    // Returns 0 when the mount point is found and -1 otherwise, also when the table cannot be
    // opened.
    FILE *f = fopen("/proc/self/mounts", "r");
    if (f == nullptr)
        return -1;
    std::string point = krv_path(MOUNT_POINT);
    char line[1024];
    int found = -1;
    while (found != 0 && fgets(line, sizeof line, f) != nullptr) {
        // The 511 in the scan format leaves room for the NUL in these arrays; change them
        // together.
        char dev[512], dir[512];
        // The whole second field is compared, so a disk on /mnt/usb2 does not count as /mnt/usb.
        if (sscanf(line, "%511s %511s", dev, dir) == 2 && point == dir)
            found = 0;
    }
    fclose(f);
    return found;
}

// Sets the camera's clock from "Y-M-D h:m:s" taken as local time, through the one clock
// helper (in simulation it only records the time).
int setSystemTime(char *dt)
{
    // All six numbers must be present; text after the sixth is ignored.
    struct tm tm {};
    if (dt == nullptr || sscanf(dt, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                                &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    // struct tm counts years from 1900 and months from 0, so 2024-3-5 becomes 124 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime work out whether daylight saving applies. Out-of-range days are carried over,
    // not refused: 2024-2-30 becomes 1 March.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return -1;
    return krv_set_wall_clock(t);
}

namespace {

handler_t udisk_preHandle(request *req, response *)
{
    // Tested first, so that no action is compared for a request without a path.
    if (req->path.ptr == nullptr)
        return false;
    // Passing the request's own method back in makes the two queries answer to whatever method was
    // used; the three commands need POST.
    return cgi_action_is(req, req->method, "get_udisk_info") || cgi_action_is(req, req->method, "get_record_info") ||
           cgi_action_is(req, METHOD_POST, "post_udisk") || cgi_action_is(req, METHOD_POST, "udisk_save_record") ||
           cgi_action_is(req, METHOD_POST, "udisk_save_time");
}

void udisk_postHandle(request *req, response *resp, void *)
{
    cgi_split(req);
    buffer *b = buffer_init();
    if (cgi_action_is(req, req->method, "get_udisk_info")) {
        // The zeros are what the page gets when the disk is not mounted or its sizes cannot be
        // read.
        int total = 0, avail = 0;
        if (check_mount() == 0)
            getStorageInfo(MOUNT_POINT, &total, &avail);
        // ismount reports that a device node exists, not that the disk is mounted: a disk plugged
        // in but not mounted gives ismount 1 with both sizes 0.
        bool node = cgi_exists("/dev/sda") || cgi_exists("/dev/sdb") || cgi_exists("/dev/sda1");
        buffer_append_printf(b, "%s=\"%d\"\n", "ismount", node ? 1 : 0);
        buffer_append_printf(b, "%s=\"%d\"\n", "udiskcapacity", total);
        buffer_append_printf(b, "%s=\"%d\"\n", "udiskfree", avail);
        configure *c = configure_init();
        configure_parse2web(c, nullptr, "/data/record.conf");
        buffer_append_lines(b, c);
        configure_free(c);
    } else if (cgi_action_is(req, req->method, "get_record_info")) {
        // Twenty characters of status and the NUL; the read below must stay within that.
        char text[21] = {0};
        int fd = open(krv_cpath("/dev/record_status"), O_RDONLY | O_CLOEXEC);
        // There are three outcomes: a readable status file gives its text, no file but a mounted
        // disk gives "no recording", and an empty text, from an empty file or a failed read too,
        // ends as "not disk".
        if (fd >= 0) {
            ssize_t n = read(fd, text, 20);
            text[n > 0 ? n : 0] = '\0';
            close(fd);
        } else if (check_mount() == 0) {
            strcpy(text, "no recording");
        }
        buffer_append_printf(b, "%s=\"%s\"\n", "recordstatus", text[0] ? text : "not disk");
    } else if (cgi_action_is(req, METHOD_POST, "post_udisk")) {
        static const struct {
            const char *type;
            int op;
        } ops[] = {{"Mount", 1}, {"Umount", 0}, {"Format", 4}, {"Start", 2}, {"Stop", 3}};
        const char *type = cgi_param(req, "type");
        // -1 marks an unknown type because 0 is a valid code, the one for Umount. Types must match
        // exactly: "mount" is refused.
        int op = -1;
        for (const auto &o : ops)
            if (type != nullptr && strcmp(type, o.type) == 0)
                op = o.op;
        if (op < 0) {
            refuse(resp);
            buffer_free(b);
            return;
        }
        unsigned char frame[] = {0x81, 0x0A, 0x03, 0x01, static_cast<unsigned char>(op), 0xFF};
        send_net_frame(frame, sizeof frame);
        buffer_append_string(b, CGI_JSON_SUCCESS);
    } else if (cgi_action_is(req, METHOD_POST, "udisk_save_record")) {
        configure *c = cgi_params_list(req);
        // An empty string means saved; otherwise the string is itself the reply to send.
        std::string failed = cgi_save_settings(req, c, "/data/record.conf");
        configure_free(c);
        buffer_append_string(b, failed.empty() ? CGI_JSON_SUCCESS : failed.c_str());
    } else {
        const char *type = cgi_param(req, "type");
        if (type != nullptr && strcmp(type, "SyncSet") == 0) {
            entry_t *v = req->getparameter(req, "timeValue");
            if (v != nullptr)
                setSystemTime(v->value);
        } else if (type != nullptr && strcmp(type, "SyncNTP") == 0) {
            // The request leaves only a flag file; the clock is not set here.
            if (!cgi_exists("/dev/_syn_npt_server_time_flag"))
                cgi_touch("/dev/_syn_npt_server_time_flag");
        } else {
            refuse(resp);
            buffer_free(b);
            return;
        }
        buffer_append_string(b, CGI_JSON_SUCCESS);
    }
    response_set_content(resp, b->ptr ? b->ptr : "");
    buffer_free(b);
}

// ---- booth ----

// The number as strtol reads it in base 16, kept in one signed byte as the frame keeps it
// (so "abc" is 0xBC, a negative byte, and is clamped up to the lower bound).
long hex_number(const entry_t *e)
{
    return e != nullptr ? static_cast<signed char>(strtol(e->value, nullptr, 16) & 0xFF) : 0;
}
int clamp(long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : static_cast<int>(v); }

} // namespace

// The value is compared as text, so "0720" is not 720. A missing or unknown value gives 0.
int set_resolution(const entry_t *e)
{
    if (e == nullptr)
        return 0;
    if (strcmp(e->value, "720") == 0)
        return 3;
    if (strcmp(e->value, "560") == 0)
        return 2;
    if (strcmp(e->value, "480") == 0)
        return 1;
    return 0;
}
// The digits are hexadecimal: "3" gives 3, while "9" is cut to 4 and "0" raised to 1. For the
// pause time below, "a" and "10" both give 10, the latter because it reads as 16 and is cut.
int set_quantity(const entry_t *e) { return e == nullptr ? 1 : clamp(hex_number(e), 1, 4); }
int set_pausetime(const entry_t *e) { return e == nullptr ? 1 : clamp(hex_number(e), 1, 10); }
int set_mode(const entry_t *e) { return e != nullptr && strcmp(e->value, "video") == 0 ? 1 : 0; }
int set_videolenth(const entry_t *e) { return e == nullptr ? 3 : clamp(hex_number(e), 3, 10); }

namespace {

handler_t booth_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_POST, "post_booth") || cgi_action_is(req, METHOD_GET, "get_booth") ||
           cgi_action_is(req, METHOD_GET, "booth_export") || cgi_action_is(req, METHOD_GET, "booth_umount") ||
           cgi_action_is(req, METHOD_GET, "booth_query");
}

void booth_postHandle(request *req, response *resp, void *)
{
    // These two need no parameters and return before the buffer is made, so there is nothing to
    // free.
    if (cgi_action_is(req, METHOD_GET, "booth_export") || cgi_action_is(req, METHOD_GET, "booth_umount")) {
        unsigned char frame[] = {0x81, 0x0A, 0x1A, 0x2A,
                                 static_cast<unsigned char>(cgi_action_is(req, METHOD_GET, "booth_export") ? 2 : 3),
                                 0xFF};
        send_net_frame(frame, sizeof frame);
        response_set_content(resp, CGI_JSON_SUCCESS);
        return;
    }
    buffer *b = buffer_init();
    if (cgi_action_is(req, METHOD_GET, "booth_query")) {
        configure *c = configure_init();
        // 17 is the length of the key and has to change with it. Without an entry the reply is
        // "0".
        configure_parse2web_single(c, "photobooth_status", 17, "/dev/photobooth_status");
        entry_t *e = c->getparameter(c, "photobooth_status");
        buffer_append_printf(b, "{\"Response\":{\"Result\":\"%s\"}}", cgi_json_escape(e ? e->value : "0").c_str());
        configure_free(c);
        response_set_content(resp, b->ptr);
        buffer_free(b);
        return;
    }
    cgi_split(req);
    // slots may point into this array, so it has to live until the frame values are worked out.
    entry_t values[5];
    const entry_t *slots[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (req->method == METHOD_POST) {
        // The order here is the order of slots, of the positional values and of the frame's data
        // bytes; all three must agree.
        static const char *const names[] = {"resolution", "quantity", "pausetime", "mode", "videolength"};
        for (int i = 0; i < 5; i++)
            slots[i] = req->getparameter(req, names[i]);
    } else {
        // booth.cgi: positional values, each written as a bare key.
        req->seek(req);
        int i = 0;
        // Keys 720, 3, 5, video, a give 3, 3, 5, 1 and 10, sent as 03 03 05 01 0A. Keys after the
        // fifth are ignored, and slots left null take the defaults 0, 1, 1, 0 and 3.
        for (entry_t *e = req->next(req); e != nullptr && i < 5; e = req->next(req), i++) {
            // Clearing the entry and copying one byte less than its size keeps a long key
            // terminated.
            memset(&values[i], 0, sizeof values[i]);
            strncpy(values[i].value, e->key, sizeof values[i].value - 1);
            slots[i] = &values[i];
        }
    }
    int r = set_resolution(slots[0]), q = set_quantity(slots[1]), p = set_pausetime(slots[2]),
        m = set_mode(slots[3]), v = set_videolenth(slots[4]);
    unsigned char frame[] = {0x88,
                             0x0A,
                             0x11,
                             0x38,
                             static_cast<unsigned char>(r),
                             static_cast<unsigned char>(q),
                             static_cast<unsigned char>(p),
                             static_cast<unsigned char>(m),
                             static_cast<unsigned char>(v),
                             0xFF};
    send_net_frame(frame, sizeof frame);
    // Echoes the values as sent, after clamping, in hexadecimal: a length of 10 appears as 0xa.
    buffer_append_printf(b,
                         "{\"Response\":{\"Result\":\"Success\",\"data\":{\"resolution\":0x%0x,\"quantity\":0x%0x,"
                         "\"pausetime\":0x%0x,\"mode\":0x%0x,\"videolength\":0x%0x}}}",
                         r, q, p, m, v);
    response_set_content(resp, b->ptr);
    buffer_free(b);
}

} // namespace

void udisk_plugin_init(plugin_t *p) { plugin_fill(p, udisk_preHandle, udisk_postHandle, print_reply_404); }
void booth_plugin_init(plugin_t *p) { plugin_fill(p, booth_preHandle, booth_postHandle, print_reply); }
