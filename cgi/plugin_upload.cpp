// Upload row: takes every POST whose body is a file (octet stream or multipart form), so no
// other plugin reads such a body. The file is written as it arrives into the upload folder
// (never anywhere a client names): a plain file name only, no link followed.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "https_block.h"
#include "krv_log.h"
#include "krv_path.h"
#include "multipart_parser.h"
#include "plugin.h"
#include "plugin_util.h"
#include "plugins.h"
#include "upload.h"
#include "upload_dir.h"

namespace {

enum { NAME = 0, MD5 = 1, IMG_DATA = 2, DST_PATH = 3, CMD = 4, OTHER = 5 };
enum { OK = 0, NOT_OK = 1 };

const char UPGRADE_LOCK[] = "/dev/mtd_upgrade";
const char UPGRADE_FLAG[] = "/dev/onvif_upgrade_flag";
// Held (flock) by the one upload that is being received: a second one answers busy at once.
const char UPLOAD_GUARD[] = "/dev/web_upload.lock";
// The longest a firmware upgrade takes before the device restarts (a restart clears the lock).
constexpr long UPGRADE_LOCK_MAX_S = 15 * 60;
// Files being received are named so until they are complete and checked.
const char RECEIVING_PREFIX[] = ".upload.";

// Longest text kept of a form part (the digest and the destination are far shorter).
constexpr size_t PART_TEXT_MAX = 4096;

// Bytes of the file part gathered before one write.
constexpr size_t WRITE_BLOCK = 65536;

struct upload_state {
    int fd = -1;
    std::string temp_name; // the new file being received, in the upload folder
    std::string pending; // file bytes not written yet (at most WRITE_BLOCK)
    bool file_seen = false;
    bool file_failed = false; // the file part could not be stored (bad name, open or write failure)
    bool created = false;     // this upload created (or truncated) its file in the upload folder
    int element = OTHER;
    int status = OK;
    std::string fileName;
    std::string text[6];
};

const char *reply_failed(const char *msg, std::string &out)
{
    out = std::string("{\"Response\":{\"Result\":\"Failed\",\"Msg\":\"") + msg + "\"}}";
    return out.c_str();
}

// A file name is used only when, after its last "/", it is a plain name.
bool plain_name(const std::string &n)
{
    return !n.empty() && n != "." && n != ".." && n.size() < 128 && n.find('/') == std::string::npos;
}

void read_header_value(form_data *form, STACK *headers)
{
    auto *s = static_cast<upload_state *>(form->user);
    std::string h = conf_stack_get_data(headers) ? conf_stack_get_data(headers) : "";
    conf_stack_cleanup(headers);
    static const struct {
        const char *text;
        int element;
    } parts[] = {{"name=\"filename\"", IMG_DATA}, {"name=\"Content-MD5\"", MD5}, {"name=\"Dst-Path\"", DST_PATH},
                 {"name=\"CMD\"", CMD}};
    s->element = OTHER;
    size_t best = std::string::npos;
    for (const auto &p : parts) {
        size_t at = h.find(p.text);
        if (at != std::string::npos && (best == std::string::npos || at < best)) {
            best = at;
            s->element = p.element;
        }
    }
    if (s->element != IMG_DATA)
        return;
    s->file_seen = true;
    std::string name;
    size_t at = h.find("filename=\"", best + 1);
    if (at != std::string::npos) {
        size_t start = at + 10;
        size_t end = h.find('"', start);
        name = h.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
    }
    if (!plain_name(name)) {
        krv_syslog(LOG_WARNING, "cgi: upload without a usable file name refused\n");
        s->file_failed = true;
        return;
    }
    // A second file part goes on in the open file, which keeps its first name (the file the
    // digest check and the move must find).
    if (s->fd < 0 && s->fileName.empty())
        s->fileName = name;
}

// The file being received (host path), removed when the web server ends this program before
// the upload is whole (the client went away: lighttpd sends SIGTERM), so a cut upload leaves
// nothing behind. Written before the flag is set; the handler only reads it.
char g_receiving_path[4096];
volatile sig_atomic_t g_receiving = 0;

void end_receiving(int sig)
{
    if (g_receiving)
        unlink(g_receiving_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void receiving_cleanup_install()
{
    struct sigaction sa{};
    sa.sa_handler = end_receiving;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

// The file part is received into a new file of its own (0600 from its first byte: it may be a
// certificate with its private key), never into a file of that name already there; it takes
// its place only once it is whole and checked.
bool open_receiving(upload_state *s)
{
    std::string path = krv_web_upload_dir() + "/" + RECEIVING_PREFIX + "XXXXXX";
    s->fd = mkostemp(&path[0], O_CLOEXEC);
    if (s->fd < 0) {
        krv_syslog(LOG_ERR, "cgi: upload file %s cannot be created: %s\n", s->fileName.c_str(), strerror(errno));
        return false;
    }
    s->temp_name = path.substr(path.rfind('/') + 1);
    s->created = true;
    if (path.size() < sizeof g_receiving_path) {
        memcpy(g_receiving_path, path.c_str(), path.size() + 1);
        g_receiving = 1;
    }
    return true;
}

// Writes the gathered file bytes; a failed write marks the file failed.
void flush_pending(upload_state *s)
{
    size_t done = 0;
    while (done < s->pending.size() && !s->file_failed) {
        ssize_t n = write(s->fd, s->pending.data() + done, s->pending.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            s->file_failed = true;
    }
    s->pending.clear();
}

void push_value(form_data *form, STACK *data, int c)
{
    auto *s = static_cast<upload_state *>(form->user);
    if (s->element != IMG_DATA) {
        if (conf_stack_length(data) < PART_TEXT_MAX)
            conf_stack_push(data, static_cast<char>(c));
        return;
    }
    if (s->file_failed)
        return;
    if (s->fd < 0 && !open_receiving(s)) {
        s->file_failed = true;
        return;
    }
    s->pending += static_cast<char>(c);
    if (s->pending.size() >= WRITE_BLOCK)
        flush_pending(s);
}

void read_data_value(form_data *form, STACK *data)
{
    auto *s = static_cast<upload_state *>(form->user);
    if (s->element != IMG_DATA) {
        const char *d = conf_stack_get_data(data);
        if (d != nullptr)
            s->text[s->element].append(d, conf_stack_length(data));
    }
    conf_stack_cleanup(data);
}

std::string boundary_of(const char *content_type)
{
    if (content_type == nullptr)
        return "";
    const char *b = strstr(content_type, "boundary=");
    return b != nullptr ? std::string("--") + (b + 9) : "";
}

// The MD5 digest of what is left of the file from its current position.
bool md5_of_rest(int fd, unsigned char digest[16])
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    unsigned char buf[65536];
    ssize_t n;
    while (ok && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
    }
    unsigned int dlen = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &dlen) == 1 && dlen == 16;
    EVP_MD_CTX_free(ctx);
    return ok;
}

long content_length()
{
    const char *v = getenv("CONTENT_LENGTH");
    if (v == nullptr)
        return 0;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (errno == ERANGE && n > 0)
        return WEB_UPLOAD_MAX + 1;
    return end == v || n < 0 ? 0 : n;
}

// The folder the upgrade takes its image from: the image goes there under its own name.
const char IMAGE_DIR[] = "/dev/";

// A file an upgrade can take: a firmware image (".img", the name images are kept under in
// the image folder, which also holds the device's own nodes and flags that no upload may
// replace) of at least one byte and not above the largest package (an empty file has the
// digest of nothing, which any sender knows, and no upgrade can take it).
bool firmware_image(const std::string &file_name, const std::string &device_path)
{
    if (file_name.size() <= 4 || file_name.compare(file_name.size() - 4, 4, ".img") != 0)
        return false;
    struct stat st;
    return lstat(krv_cpath(device_path.c_str()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
           st.st_size <= WEB_PACKAGE_MAX;
}

// Ends a lock of an upgrade that did not start or has ended: the lock and its flag go.
void upgrade_lock_release()
{
    unlink(krv_cpath(UPGRADE_LOCK));
    unlink(krv_cpath(UPGRADE_FLAG));
}

// Seconds since the device started: a clock that a change of the time of day (NTP, a client
// setting the date) never moves.
long boot_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<long>(ts.tv_sec);
}

// True while an upgrade holds the lock. The lock holds the boot-clock second it was taken at;
// it is aged on that clock, so a jump of the time of day neither ends a running upgrade's lock
// nor keeps a dead one. A lock whose second lies ahead of the clock is from an earlier start of
// the device; one without a readable second is taken as held.
bool upgrade_running()
{
    int fd = open(krv_cpath(UPGRADE_LOCK), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    char text[32] = {0};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    char *end = nullptr;
    errno = 0;
    long taken = n > 0 ? strtol(text, &end, 10) : 0;
    if (n <= 0 || end == text || errno != 0)
        return true;
    long age = boot_seconds() - taken;
    if (age >= 0 && age < UPGRADE_LOCK_MAX_S)
        return true;
    // An upgrade that ran this long has ended without a restart (it failed): its lock no
    // longer stops uploads.
    krv_syslog(LOG_WARNING, "cgi: upgrade lock %s older than %ld s removed\n", UPGRADE_LOCK, UPGRADE_LOCK_MAX_S);
    upgrade_lock_release();
    return false;
}

// Takes the lock of an upgrade: whoever creates it holds it (of two uploads finishing
// together, one upgrades). 1 taken, 0 held by another upgrade, -1 failed.
int upgrade_lock_take()
{
    int fd = open(krv_cpath(UPGRADE_LOCK), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? 0 : -1;
    std::string stamp = std::to_string(boot_seconds()) + "\n";
    bool ok = write(fd, stamp.data(), stamp.size()) == static_cast<ssize_t>(stamp.size());
    if (close(fd) != 0 || !ok) {
        unlink(krv_cpath(UPGRADE_LOCK));
        return -1;
    }
    return 1;
}

// Holds off every other upload for the rest of this run (the flock ends with the process,
// whatever way it ends). False when another upload is being received.
bool upload_guard_take()
{
    int fd = open(krv_cpath(UPLOAD_GUARD), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        krv_syslog(LOG_ERR, "cgi: upload guard %s cannot be opened: %s\n", UPLOAD_GUARD, strerror(errno));
        return true; // the upgrade lock still keeps two upgrades apart
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true; // kept open: the guard is held until the process ends
}

// Files left in the upload folder by a receiving upload that was killed.
void remove_receiving_leftovers()
{
    std::string dir = krv_web_upload_dir();
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, RECEIVING_PREFIX, sizeof RECEIVING_PREFIX - 1) == 0)
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

} // namespace

// Deletes the ".img" files of the folder (a device path).
void removeALL(const char *dir)
{
    DIR *d = opendir(krv_cpath(dir));
    if (d == nullptr)
        return;
    std::string base = krv_path(dir);
    while (struct dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n > 4 && strcmp(e->d_name + n - 4, ".img") == 0)
            unlink((base + "/" + e->d_name).c_str());
    }
    closedir(d);
}

int check_content_m5d(const char *md5, const char *filename)
{
    std::string path = krv_path(filename);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool match = false;
    unsigned char digest[16];
    if (fd >= 0 && md5 != nullptr && strlen(md5) >= 32 && md5_of_rest(fd, digest)) {
        match = true;
        static const char HEX[] = "0123456789ABCDEF";
        for (int i = 0; i < 16 && match; i++)
            match = toupper(static_cast<unsigned char>(md5[2 * i])) == HEX[digest[i] >> 4] &&
                    toupper(static_cast<unsigned char>(md5[2 * i + 1])) == HEX[digest[i] & 15];
    }
    if (fd >= 0)
        close(fd);
    if (!match)
        unlink(path.c_str());
    return match ? 1 : 0;
}

namespace {

// Destinations an upload may be moved to: these folders (resolved, links followed) and
// the web server's certificate (only one it can load).
const char *const DST_DIRS[] = {KRV_WEB_UPLOAD_DIR, "/home/www", "/home/www/css", "/home/www/img"};
const char *const DST_FILES[] = {HTTPS_PEM_DATA_FILE};

bool same_dir(const std::string &resolved, const char *device_dir)
{
    char *rd = realpath(krv_cpath(device_dir), nullptr);
    if (rd == nullptr)
        return false;
    bool same = resolved == rd;
    free(rd);
    return same;
}

// The checked host path for a destination, "" when the destination is not allowed.
std::string allowed_destination(const std::string &dst, const std::string &file_name, bool *certificate)
{
    *certificate = false;
    if (dst.empty() || dst[0] != '/' || dst.size() > 255)
        return "";
    std::string d = dst, name;
    struct stat st;
    if (stat(krv_cpath(d.c_str()), &st) == 0 && S_ISDIR(st.st_mode)) {
        name = file_name;
    } else {
        size_t slash = d.rfind('/');
        name = d.substr(slash + 1);
        d = slash == 0 ? "/" : d.substr(0, slash);
    }
    if (!plain_name(name))
        return "";
    char *rd = realpath(krv_cpath(d.c_str()), nullptr);
    if (rd == nullptr)
        return "";
    std::string dir = rd;
    free(rd);
    bool ok = false;
    for (const char *allowed : DST_DIRS)
        ok = ok || same_dir(dir, allowed);
    for (const char *f : DST_FILES) {
        std::string fs = f;
        size_t slash = fs.rfind('/');
        if (same_dir(dir, fs.substr(0, slash).c_str()) && name == fs.substr(slash + 1))
            ok = *certificate = true;
    }
    return ok ? dir + "/" + name : "";
}

// Puts the received file (host path) in place of `to` with `mode`: it is given its mode and
// renamed over the old file, or across file systems copied into a new file beside `to` that is
// then renamed over it; never through a shell. A reader finds the old file or the new one,
// whole, and never the new contents with the old file's mode.
bool install_file(const std::string &from, const std::string &to, mode_t mode)
{
    if (chmod(from.c_str(), mode) != 0)
        return false;
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    std::string tmp = to.substr(0, to.rfind('/') + 1) + "." + to.substr(to.rfind('/') + 1) + ".XXXXXX";
    int out = mkostemp(&tmp[0], O_CLOEXEC);
    bool ok = out >= 0 && fchmod(out, mode) == 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
    }
    close(in);
    if (out >= 0) {
        ok = ok && fsync(out) == 0;
        if (close(out) != 0)
            ok = false;
    }
    ok = ok && rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok && out >= 0)
        unlink(tmp.c_str());
    if (ok)
        unlink(from.c_str());
    return ok;
}

} // namespace

std::string upload_receive(FILE *in, int *status)
{
    std::string out;
    if (status != nullptr)
        *status = 200;
    if (upgrade_running())
        return reply_failed("Upgrade processing", out);
    // A body larger than any package is refused before anything is read or stored.
    long announced = content_length();
    if (announced > WEB_UPLOAD_MAX) {
        krv_syslog(LOG_WARNING, "cgi: upload of %ld bytes refused: more than %lld\n", announced, WEB_UPLOAD_MAX);
        if (status != nullptr)
            *status = 413;
        return reply_failed("Upload too large", out);
    }
    // One upload at a time: the one being received, and the upgrade it may start, are left
    // whole; the second answers busy and touches nothing. (Taken before anything is cleaned,
    // and the upgrade lock is looked at again under it: an upload that ended meanwhile may
    // have taken it.)
    if (!upload_guard_take() || upgrade_running())
        return reply_failed("Upgrade processing", out);
    // The folder and its parents are made when missing.
    std::string dir = krv_web_upload_dir();
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);
    mkdir(dir.c_str(), 0700);
    removeALL(KRV_WEB_UPLOAD_DIR);
    removeALL(IMAGE_DIR);
    remove_receiving_leftovers();
    std::string boundary = boundary_of(getenv("CONTENT_TYPE"));
    if (boundary.empty())
        return reply_failed("Could not parse multipart boundary", out);
    long length = content_length();
    if (length <= 0)
        return reply_failed("Invalid content length", out);

    receiving_cleanup_install();
    // Once this returns the received file has taken its place or is gone.
    struct receiving_end {
        ~receiving_end() { g_receiving = 0; }
    } receiving_done;
    STACK headers{}, data{};
    conf_stack_init(&headers);
    conf_stack_init(&data);
    upload_state s;
    form_data form{0, &s};
    multipart_parser_settings settings{push_value, read_header_value, read_data_value};
    multipart_parser *parser = multipart_parser_init(boundary.c_str(), &settings);
    int r = parser != nullptr ? multipart_parser_execute(in, parser, static_cast<size_t>(length), &headers, &data, &form)
                              : -1;
    bool ended = parser != nullptr && parser->state == s_end;
    multipart_parser_free(parser);
    conf_stack_destroy(&headers);
    conf_stack_destroy(&data);
    if (s.fd >= 0) {
        flush_pending(&s);
        if (close(s.fd) != 0)
            s.file_failed = true;
        s.fd = -1;
    }

    // The received file (device path) until it takes its place.
    std::string received = std::string(KRV_WEB_UPLOAD_DIR) + "/" + s.temp_name;
    // A failed or refused upload leaves nothing of itself in the upload folder.
    auto refuse = [&](const char *msg) {
        if (s.created)
            unlink(krv_cpath(received.c_str()));
        removeALL(KRV_WEB_UPLOAD_DIR);
        removeALL(IMAGE_DIR);
        return reply_failed(msg, out);
    };
    if (r != 0 || !ended || form.read_index != static_cast<size_t>(length))
        return refuse("Parser Error");
    if (s.status == NOT_OK || !s.file_seen || s.file_failed || s.fileName.empty())
        return refuse("No File Upload");
    if (!s.created) {
        // An empty file part: the file is still made, empty.
        if (!open_receiving(&s))
            return refuse("No File Upload");
        close(s.fd);
        s.fd = -1;
        received = std::string(KRV_WEB_UPLOAD_DIR) + "/" + s.temp_name;
    }
    const std::string &dst = s.text[DST_PATH];
    if (!dst.empty()) {
        bool certificate = false;
        std::string target = allowed_destination(dst, s.fileName, &certificate);
        if (certificate && !https_pem_loads(received.c_str())) {
            // The web server could not start TLS with it: the certificate in place stays.
            krv_syslog(LOG_WARNING, "cgi: uploaded certificate refused: no usable certificate and key\n");
            return refuse("The certificate holds no usable certificate and key (nothing saved)");
        }
        if (target.empty()) {
            krv_syslog(LOG_WARNING, "cgi: upload not moved to %.255s: not an allowed destination\n", dst.c_str());
            return refuse("Dst-Path is not an allowed destination (nothing saved)");
        }
        // A page file is public once in its web folder; the certificate stays 0600.
        if (!install_file(krv_path(received), target, certificate ? 0600 : 0644)) {
            int err = errno;
            // The file as the client named it: the destination, or the folder and the file's name.
            struct stat st;
            std::string named = stat(krv_cpath(dst.c_str()), &st) == 0 && S_ISDIR(st.st_mode)
                                    ? dst + (dst.back() == '/' ? "" : "/") + s.fileName
                                    : dst;
            std::string why = cgi_json_escape(named.c_str()) + " could not be written: " + strerror(err) +
                              " (nothing saved)";
            krv_syslog(LOG_WARNING, "cgi: upload not moved to %.255s: %s\n", dst.c_str(), strerror(err));
            return refuse(why.c_str());
        }
        out = CGI_JSON_SUCCESS;
        return out;
    }
    const std::string &md5 = s.text[MD5];
    if (md5.empty())
        return refuse("Content-MD5 Missing");
    if (check_content_m5d(md5.c_str(), received.c_str()) != 1)
        return refuse("Content-MD5 String Miss Match");
    // The image is its sender's, who computed its digest: it starts an upgrade and takes its
    // lock. Any other file is not kept, and the next upload goes on.
    if (!firmware_image(s.fileName, received)) {
        krv_syslog(LOG_WARNING, "cgi: upload %s is not a firmware image: no upgrade\n", s.fileName.c_str());
        return refuse("Not a firmware image");
    }
    // The image under its own name in the image folder, the flag that tells a web upgrade,
    // then the lock that starts it (the upgrade finds its image whole when it sees the lock).
    std::string image = krv_path(IMAGE_DIR) + s.fileName;
    if (!install_file(krv_path(received), image, 0600)) {
        krv_syslog(LOG_ERR, "cgi: firmware image %s cannot be put in place: %s\n", s.fileName.c_str(), strerror(errno));
        return refuse("Upgrade could not start");
    }
    int fd = open(krv_cpath(UPGRADE_FLAG), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    int taken = upgrade_lock_take();
    if (taken == 0) // another upgrade's lock: its flag and image stay
        return reply_failed("Upgrade processing", out);
    if (taken < 0) {
        krv_syslog(LOG_ERR, "cgi: upgrade lock %s cannot be made: %s\n", UPGRADE_LOCK, strerror(errno));
        unlink(krv_cpath(UPGRADE_FLAG));
        return refuse("Upgrade could not start");
    }
    out = CGI_JSON_SUCCESS;
    return out;
}

namespace {

void *upload_init() { return nullptr; }
void upload_cleanup(void *) {}

handler_t upload_preHandle(request *req, response *)
{
    return req->method == METHOD_POST &&
           (check_content_type("application/octet-stream") || check_content_type("multipart/form-data"));
}

void upload_postHandle(request *, response *resp, void *)
{
    int status = 200;
    std::string reply = upload_receive(stdin, &status);
    response_set_content(resp, reply.c_str());
    resp->status_code = status;
}

void upload_afterCompletion(request *, response *resp, void *)
{
    if (resp->status_code == 413)
        http_print_status("HTTP/1.1 413 Payload Too Large", static_cast<const char *>(resp->content.ptr),
                          resp->content.used);
    else
        response_print(resp);
}

} // namespace

void upload_plugin_init(plugin_t *p)
{
    p->init = upload_init;
    p->preHandle = upload_preHandle;
    p->postHandle = upload_postHandle;
    p->afterCompletion = upload_afterCompletion;
    p->cleanup = upload_cleanup;
}
