// Snapshot plugin: asks camcored for a still, waits a bounded time for it and writes the whole
// HTTP response with the JPEG itself; also sets the still's resolution.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "krv_log.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "plugins.h"
#include "web_tables.h"

namespace {

// LOCK_FLAG says a still has been asked for; DONE_FLAG is only polled and removed here. Both last
// beyond one request, so each way out of post_snapshot has to remove them.
const char LOCK_FLAG[] = "/dev/snap_jpg_flag_lck";
const char DONE_FLAG[] = "/dev/snap_jpg_flag";
const char STILL[] = "/dev/jpeg/snapshot.jpg";

// A printf format: the two numbers are seconds and microseconds, the latter padded so that 1234
// prints as 001234. There is no Content-Length, so the end of the connection marks the end of the
// JPEG.
const char HEADER[] = "HTTP/1.0 200 OK\r\nConnection: close\r\nServer: MJPG-Streamer/0.2\r\n"
                      "Cache-Control: no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0\r\n"
                      "Pragma: no-cache\r\nExpires: Mon, 3 Jan 2000 12:34:56 GMT\r\nContent-type: image/jpeg\r\n"
                      "X-Content-Type-Options: nosniff\r\n"
                      "X-Timestamp: %d.%06d\r\n\r\n";

const char RESOLUTION_PAGE[] =
    "<html><head><title></title>\r\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<META http-equiv=\"Refresh\" content=\"2;URL=/snapshot.jpg\"></head><body>\n\n</body></html>\r\n";

void remove_flags()
{
    unlink(krv_cpath(DONE_FLAG));
    unlink(krv_cpath(LOCK_FLAG));
}

// True only when the whole file was read; a missing or empty file or a short read gives false.
bool read_still(std::vector<char> &bytes)
{
    FILE *f = fopen(krv_cpath(STILL), "rb");
    if (f == nullptr)
        return false;
    bool ok = false;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
        bytes.resize(static_cast<size_t>(st.st_size));
        ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    fclose(f);
    return ok;
}

// Writes the response, or nothing when no still can be had within about 2.6 s.
void post_snapshot()
{
    // With the lock present a still is already on its way, so this request joins the wait instead
    // of sending a second command.
    if (!cgi_exists(LOCK_FLAG)) {
        web_send({0x88, 0x0B, 0x01, 0x04, 0x08, 0x02, 0xFF});
        cgi_touch(LOCK_FLAG);
    }
    timeval start;
    gettimeofday(&start, nullptr);
    int waited = 0;
    // Each sleep adds 100 ms to waited. The first five wait for DONE_FLAG alone; after that an
    // existing still is taken even without the flag. With neither, waited reaches 26 and the wait
    // ends after 2.6 s.
    for (;;) {
        if (!cgi_exists(DONE_FLAG)) {
            usleep(100 * 1000);
            if (++waited <= 4)
                continue;
        }
        if (cgi_exists(STILL))
            break;
        usleep(100 * 1000);
        if (++waited > 25) {
            remove_flags();
            return;
        }
    }
    std::vector<char> bytes;
    if (!read_still(bytes)) {
        krv_syslog(LOG_WARNING, "snapshot: the still cannot be read\n");
        remove_flags();
        return;
    }
    // The image follows only a header that was written. The timestamp is the moment the wait
    // began.
    if (printf(HEADER, static_cast<int>(start.tv_sec), static_cast<int>(start.tv_usec)) > 0)
        fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
    remove_flags();
}

// The first resolution text the value contains.
int resolution_code(const char *v)
{
    // Table order decides, not position in the value: "1920x1080 960x600" gives 0x0A. A value with
    // none of these texts also gets 0x0A.
    static const struct {
        const char *text;
        int code;
    } CODES[] = {{"960x600", 0x0A}, {"480x300", 0x0B}, {"1920x1080", 0x0C}, {"3840x2160", 0x0D}, {"4608x3488", 0x0E}};
    for (const auto &c : CODES)
        if (strstr(v, c.text) != nullptr)
            return c.code;
    return 0x0A;
}

handler_t snapshot_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_snapshot_conf") || cgi_action_is(req, METHOD_GET, "post_snapshot_conf");
}

void snapshot_postHandle(request *req, response *resp, void *)
{
    if (cgi_action_is(req, METHOD_GET, "get_snapshot_conf")) {
        // The response goes straight to stdout and resp stays unused, which is why
        // snapshot_afterCompletion prints for the other action only; printing here too would
        // append a second response to the JPEG.
        post_snapshot();
        return;
    }
    cgi_split(req);
    // Without a resolution nothing is sent, but the page is still returned.
    if (entry_t *e = req->getparameter(req, "resolution"))
        web_send({0x88, 0x0B, 0x01, 0x04, 0x08, resolution_code(e->value), 0xFF});
    response_set_content(resp, RESOLUTION_PAGE);
    resp->content_type = HTML; // a fixed page of ours
}

void snapshot_afterCompletion(request *req, response *resp, void *)
{
    if (cgi_action_is(req, METHOD_GET, "post_snapshot_conf"))
        response_print(resp);
}

} // namespace

void snapshot_plugin_init(plugin_t *p)
{
    plugin_fill(p, snapshot_preHandle, snapshot_postHandle, snapshot_afterCompletion);
}
