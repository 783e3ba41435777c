/*
 * Shared helpers for the request handlers: they read parameters, build JSON or line-list answers,
 * query a device service with short command frames, check paths and change files. Saving returns
 * an empty string on success and a ready failure reply otherwise. The file batch works in two
 * steps: changes are queued first, then commit makes them in order, and made_ marks how many
 * entries at the front of the queue are done. Commit and undo both move that mark, so entries
 * before it must stay in place.
 */
#include "plugin_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "isocket.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "utils.h"

static void *no_init() { return nullptr; }
static void no_cleanup(void *) {}

void plugin_fill(plugin_t *p, handler_t (*pre)(request *, response *), void (*post)(request *, response *, void *),
                 void (*after)(request *, response *, void *))
{
    p->init = no_init;
    p->preHandle = pre;
    p->postHandle = post;
    p->afterCompletion = after;
    p->cleanup = no_cleanup;
}

void buffer_append_lines(buffer *b, configure *c)
{
    c->seek(c);
    for (entry_t *e = c->next(c); e != nullptr; e = c->next(c))
        buffer_append_printf(b, "%s=\"%s\"\n", e->key, e->value);
}

// Reads a decimal text digit by digit: "405" goes 4, 40, 405. On null or a non-digit it returns
// false and leaves *out untouched.
bool cgi_digits_value(const char *s, unsigned long long *out)
{
    if (s == nullptr || !cgi_all_digits(s))
        return false;
    unsigned long long v = 0;
    for (; *s; s++)
        v = v * 10 + static_cast<unsigned>(*s - '0');
    *out = v;
    return true;
}

std::string cgi_json_escape(const char *s)
{
    std::string out;
    for (; s && *s; s++) {
        // Unsigned, so UTF-8 bytes from 0x80 up do not compare below 0x20 as negative chars; they
        // pass through unchanged.
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'') {
            // Control characters cannot stand in a JSON text; the markup characters are written
            // as escapes too, so a stored text never reads as markup in a page.
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void cgi_split(request *req) { req->split(req, static_cast<const char *>(req->readqueue.ptr)); }

bool cgi_exists(const char *device_path)
{
    struct stat st;
    return stat(krv_cpath(device_path), &st) == 0;
}

int cgi_touch(const char *device_path)
{
    // Without O_TRUNC a file already there keeps its contents.
    int fd = open(krv_cpath(device_path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

static void keep_answer(int n, void *reply, void *result)
{
    auto *a = static_cast<cgi_answer *>(result);
    // n keeps the full reply length even when the copy below is cut to the size of bytes, so a
    // reader must bound its index by both.
    a->n = n;
    if (n > 0)
        memcpy(a->bytes, reply, static_cast<size_t>(n) < sizeof a->bytes ? static_cast<size_t>(n) : sizeof a->bytes);
}

cgi_answer cgi_ask(std::initializer_list<unsigned char> frame)
{
    unsigned char cmd[16];
    int len = 0;
    for (unsigned char b : frame)
        if (len < static_cast<int>(sizeof cmd))
            cmd[len++] = b;
    cgi_answer a;
    send_net_cmd_callback(reinterpret_cast<char *>(cmd), len, &a, keep_answer);
    return a;
}

void cgi_set_lines(response *resp, configure *c)
{
    buffer *b = buffer_init();
    buffer_append_lines(b, c);
    response_set_content(resp, b->ptr ? b->ptr : "");
    buffer_free(b);
}

configure *cgi_params_list(request *req)
{
    cgi_split(req);
    configure *c = configure_init();
    req->seek(req);
    for (entry_t *e = req->next(req); e != nullptr; e = req->next(req))
        c->put(c, e->key, e->value);
    return c;
}

// Takes raw text: a message escaped beforehand would have its backslashes doubled.
std::string cgi_failed_reply(const std::string &msg)
{
    return "{\"Response\":{\"Result\":\"Failed\",\"Msg\":\"" + cgi_json_escape(msg.c_str()) + "\"}}";
}

std::string cgi_save_settings(request *req, configure *c, const char *path)
{
    std::string why;
    // A request marked overlong is refused with that text before configure_parse2file runs, so its
    // cut values never reach the file.
    if (req->overlong[0] != '\0')
        why = req->overlong;
    else if (configure_parse2file(c, path, &why) == 0)
        return "";
    return cgi_failed_reply(why + " (nothing saved)");
}

const char *cgi_param(request *req, const char *key)
{
    entry_t *e = req->getparameter(req, key);
    return e != nullptr ? e->value : nullptr;
}

// Both sides are resolved with realpath before comparing, so ".." and links cannot make an outside
// file look inside.
bool cgi_path_inside(const char *device_path, std::initializer_list<const char *> dirs, std::string *resolved)
{
    if (device_path == nullptr || device_path[0] != '/')
        return false;
    char *real = realpath(krv_cpath(device_path), nullptr);
    if (real == nullptr)
        return false;
    std::string file = real;
    free(real);
    // A file with a second name (hard link) may be another folder's file under a name inside.
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    for (const char *d : dirs) {
        char *rd = realpath(krv_cpath(d), nullptr);
        if (rd == nullptr)
            continue;
        std::string dir = rd;
        free(rd);
        // The slash check keeps "/home/www2/a" from matching "/home/www". The result joins the
        // folder as the caller spelled it to the rest of the resolved path.
        if (file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 && file[dir.size()] == '/') {
            if (resolved != nullptr)
                *resolved = std::string(d) + file.substr(dir.size());
            return true;
        }
    }
    return false;
}

void cgi_file_batch::write(const std::string &device_path, const std::string &text)
{
    queued_.push_back({device_path, text, false, false, ""});
}

void cgi_file_batch::remove(const std::string &device_path) { queued_.push_back({device_path, "", true, false, ""}); }

// Records a file that other code is about to change, so undo can restore it; call it before that
// change. The entry goes in at made_ and counts as done: with two writes queued and made_ 0 it
// becomes entry 0, and commit starts at 1.
void cgi_file_batch::keep(const std::string &device_path)
{
    change c;
    c.path = device_path;
    c.had = krv_file_read_whole(device_path.c_str(), c.old) == 0;
    queued_.insert(queued_.begin() + static_cast<long>(made_), c);
    made_++;
}

std::string cgi_file_batch::commit()
{
    for (; made_ < queued_.size(); made_++) {
        change &c = queued_[made_];
        c.had = krv_file_read_whole(c.path.c_str(), c.old) == 0;
        int r = 0;
        // Removing a file that could not be read beforehand counts as done, and a write whose text
        // equals the present contents is skipped.
        if (c.remove)
            r = c.had && unlink(krv_cpath(c.path.c_str())) != 0 ? -1 : 0;
        else if (!c.had || c.old != c.text)
            r = krv_file_write_whole(c.path.c_str(), c.text);
        if (r != 0) {
            // The reason is built before undo, whose own file calls can change errno.
            std::string why = c.path + " could not be written: " + strerror(errno);
            krv_syslog(LOG_ERR, "cgi: %s\n", why.c_str());
            undo();
            return why;
        }
    }
    return "";
}

void cgi_file_batch::undo()
{
    // Newest first: when one path was changed twice, the later entry's old text is the earlier
    // entry's new one, so only this order ends at the original.
    while (made_ > 0) {
        const change &c = queued_[--made_];
        std::string now;
        const bool there = krv_file_read_whole(c.path.c_str(), now) == 0;
        if (there == c.had && (!there || now == c.old))
            continue; // as it was
        int r = c.had ? krv_file_write_whole(c.path.c_str(), c.old) : unlink(krv_cpath(c.path.c_str()));
        if (r != 0 && (c.had || errno != ENOENT))
            krv_syslog(LOG_ERR, "cgi: %s could not be put back: %s\n", c.path.c_str(), strerror(errno));
    }
}
