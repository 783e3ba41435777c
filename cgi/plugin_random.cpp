// Random plugin: the live page's status query (tally, standby, privacy, tracking boxes), the
// infrared remote channel, the stream status refresh, the remote shell switch, the lens change
// and the port-group signal.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "plugins.h"
#include "track_box.h"
#include "utils.h"
#include "web_tables.h"

namespace {

// Builds the JSON by hand from three sources: camcored's tally answer, the shared tracking record
// and two flag files. An answer with bytes[2] 2 and bytes[3] 1 gives Program, 2 and 0 give
// Preview; a shorter answer or another value of bytes[2] stays Off.
std::string tally_status()
{
    cgi_answer a = cgi_ask({0x81, 0x09, 0x06, 0x6A, 0xFF});
    const char *tally = "Off";
    if (a.n >= 5 && a.bytes[2] == 2)
        tally = a.bytes[3] ? "Program" : "Preview";
    tag_bbox box;
    memset(&box, 0, sizeof box);
    int32_t draw = 0;
    // One object needs at most 94 characters: 38 of fixed text, five numbers of up to 11 and a
    // comma. So 96 per rectangle holds a full record and the final NUL.
    char objs[TRACK_BOX_MAX * 96] = "";
    // A record that cannot be read is no error for the page: objs stays empty, draw and target go
    // out as 0, and the reply is still complete.
    if (box_data_read_sh_mem(&box, &draw) == 0)
        track_box_objects(&box, objs, sizeof objs);
    else
        draw = 0, box.currentIdx = 0;
    char out[sizeof objs + 256];
    snprintf(out, sizeof out,
             "{\"status\":200,\"data\":{\"tally\":\"%s\",\"standby\":\"%s\",\"privacy\":\"%s\",\"objs\":[%s],"
             "\"shoulddraw\":\"%d\",\"target\":\"%d\"}}",
             tally, cgi_exists("/dev/standby_all_off_flag") ? "1" : "0",
             cgi_exists("/dev/krv_privacymode_flag") ? "1" : "0", objs, draw, box.currentIdx);
    return out;
}

// Codes 2 to 4 name their own channel; a short answer or any other code is reported as channel 1.
std::string query_ir_info()
{
    cgi_answer a = cgi_ask({0x81, 0x09, 0x11, 0xA7, 0xFF});
    const char *channel = "1";
    if (a.n >= 4 && a.bytes[2] >= 2 && a.bytes[2] <= 4)
        channel = a.bytes[2] == 2 ? "2" : a.bytes[2] == 3 ? "3" : "4";
    return std::string("IR_Channel=\"") + channel + "\"\n";
}

// The service script runs in the background through an argument vector.
void sshd(const char *verb)
{
    krv_cmd_opt opt;
    opt.background = true;
    opt.stdout_path = "/dev/null";
    krv_cmd_run({"/etc/init.d/sshd", verb}, opt);
}

// The flag file is the lasting state: present means disabled. A request for the state already in
// force returns true without running the service script; a missing or unknown word returns false,
// which the caller turns into a 404.
bool switch_remote(request *req)
{
    entry_t *e = req->getparameter(req, "switch");
    if (e == nullptr)
        return false;
    const char *flag = "/home/raze_disable_ssh_port_flag";
    if (strcmp(e->value, "disable") == 0) {
        if (!cgi_exists(flag)) {
            // Kept before it is acted on: a flag that cannot be made stops nothing.
            if (cgi_touch(flag) != 0)
                return false;
            sshd("stop");
        }
        return true;
    }
    if (strcmp(e->value, "enable") == 0) {
        if (cgi_exists(flag)) {
            // The flag goes before the service starts, so a failed unlink leaves both as they
            // were.
            if (unlink(krv_cpath(flag)) != 0)
                return false;
            sshd("start");
        }
        return true;
    }
    return false;
}

// Only the presence of a parameter counts, not its value. The loop does not stop at a match, so
// the highest name wins: "two" with "five" sends 5, and no name at all sends 1.
void net_port_sign(request *req)
{
    static const char *const NAMES[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    int n = 1;
    for (int i = 0; i < 10; i++)
        if (req->getparameter(req, NAMES[i]) != nullptr)
            n = i + 1;
    web_send({0x81, 0x0A, 0x01, 0x04, 0x1D, 0x04, n, 0xFF});
}

// Keep this list in step with the chain in random_postHandle: a name added here without a branch
// there would fall into the last else and send the port signal.
const char *const ACTIONS[] = {"get_tally_status",  "post_ir_info", "query_ir_info", "get_stream_status",
                               "get_switch_remote", "change_lens",  "net_port_sign"};

bool action(request *req, const char *a)
{
    return cgi_action_is(req, METHOD_GET, a) || cgi_action_is(req, METHOD_POST, a) ||
           cgi_action_is(req, METHOD_HEAD, a) || cgi_action_is(req, METHOD_UNSET, a);
}

handler_t random_preHandle(request *req, response *)
{
    for (const char *a : ACTIONS)
        if (action(req, a))
            return true;
    return false;
}

void random_postHandle(request *req, response *resp, void *)
{
    cgi_split(req);
    std::string body = CGI_JSON_SUCCESS;
    if (action(req, "get_tally_status")) {
        body = tally_status();
    } else if (action(req, "post_ir_info")) {
        entry_t *e = req->getparameter(req, "ir_id");
        unsigned long long n;
        // n is set only when the digits were accepted, so it must not be read outside this branch.
        if (e != nullptr && cgi_digits_value(e->value, &n)) {
            web_send({0x81, 0x0A, 0x11, 0xA7, static_cast<int>(n & 0xFF), 0xFF});
        } else {
            body = CGI_JSON_FAILED;
            resp->status_code = 404;
        }
    } else if (action(req, "query_ir_info")) {
        body = query_ir_info();
    } else if (action(req, "get_stream_status")) {
        // This only sends the command; the reply is the plain success text and carries no stream
        // status.
        web_send({0x81, 0x09, 0x06, 0x07, 0xFF});
    } else if (action(req, "get_switch_remote")) {
        if (!switch_remote(req)) {
            body = CGI_JSON_FAILED;
            resp->status_code = 404;
        }
    } else if (action(req, "change_lens")) {
        web_send({0x81, 0x0A, 0x02, 0x00, req->getparameter(req, "closeup") ? 0x00 : 0x01, 0xFF});
    } else {
        net_port_sign(req);
    }
    response_set_content(resp, body.c_str());
}

void random_afterCompletion(request *, response *resp, void *) { response_print(resp, true); }

} // namespace

int box_data_read_sh_mem(tag_bbox *box, int32_t *shoulddraw)
{
    // Mapped once for the life of the process.
    static tag_bbox_sh_mem *shm = nullptr;
    // A failed open or mapping leaves shm null, so the next call tries again.
    if (shm == nullptr) {
        int fd = open(krv_cpath("/dev/track_box_data_sm"), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return -1;
        void *p = mmap(nullptr, sizeof(tag_bbox_sh_mem), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        if (p == MAP_FAILED) {
            krv_syslog(LOG_WARNING, "track box record cannot be mapped\n");
            return -1;
        }
        shm = static_cast<tag_bbox_sh_mem *>(p);
    }
    // Volatile makes the loop below read the write flag from memory on every pass; it waits at
    // most 10 times 50 ms, half a second.
    volatile tag_bbox_sh_mem *v = shm;
    for (int i = 0; i < 10 && v->write == 1; i++)
        usleep(50 * 1000);
    // A copy already marked as running gives -1 with both outputs untouched, so callers must set
    // their own defaults.
    if (v->read != 0)
        return -1;
    // The mark stays up for the whole copy. Each way out after this line must clear it, or later
    // calls would return -1.
    v->read = 1;
    memcpy(box, &shm->box_data, sizeof *box);
    *shoulddraw = v->box_status;
    v->read = 0;
    return 0;
}

// Writes the objects separated by commas but without the brackets, which the caller adds. A count
// of zero or less gives an empty string.
void track_box_objects(const tag_bbox *box, char *out, unsigned long out_size)
{
    std::string objs;
    // The record holds ten rectangles; a larger count is read as ten.
    int n = box->num < TRACK_BOX_MAX ? box->num : TRACK_BOX_MAX;
    for (int i = 0; i < n; i++) {
        const tag_rect &r = box->rect[i];
        // An all-zero rectangle is an empty slot and gets no object.
        if (r.left == 0 && r.right == 0 && r.top == 0 && r.bottom == 0)
            continue;
        char one[128];
        // Sizes come from the edges: left 100 and right 300 give Width 200. The subtraction is
        // unsigned because signed overflow on extreme edges would be undefined.
        snprintf(one, sizeof one, "{\"ID\":\"%d\",\"X\":%d,\"Y\":%d,\"Width\":%d,\"Height\":%d}", box->idx_index[i],
                 r.left, r.top, static_cast<int>(static_cast<unsigned>(r.right) - static_cast<unsigned>(r.left)),
                 static_cast<int>(static_cast<unsigned>(r.bottom) - static_cast<unsigned>(r.top)));
        // Tests the text, not i, since the first slots may have been skipped.
        if (!objs.empty())
            objs += ",";
        objs += one;
    }
    snprintf(out, out_size, "%s", objs.c_str());
}

void random_plugin_init(plugin_t *p) { plugin_fill(p, random_preHandle, random_postHandle, random_afterCompletion); }
