// Upload row: takes every POST whose body is a file (octet stream or multipart form), so no
// other plugin reads such a body. The file is written as it arrives into the upload folder
// (never anywhere a client names): a plain file name only, no link followed.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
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
#include "plugins.h"
#include "upload.h"
#include "upload_dir.h"

namespace {

enum { NAME = 0, MD5 = 1, IMG_DATA = 2, DST_PATH = 3, CMD = 4, OTHER = 5 };
enum { OK = 0, NOT_OK = 1 };

const char UPGRADE_LOCK[] = "/dev/mtd_upgrade";
const char UPGRADE_FLAG[] = "/dev/onvif_upgrade_flag";
// The longest a firmware upgrade takes before the device restarts (a restart clears the lock).
constexpr int UPGRADE_LOCK_MAX_S = 15 * 60;

// Longest text kept of a form part (the digest and the destination are far shorter).
constexpr size_t PART_TEXT_MAX = 4096;

// Bytes of the file part gathered before one write.
constexpr size_t WRITE_BLOCK = 65536;

struct upload_state {
    int fd = -1;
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
    if (s->fd < 0) {
        std::string path = krv_web_upload_dir() + "/" + s->fileName;
        // Private from its first byte: the part may be a certificate with its private key.
        s->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (s->fd < 0) {
            krv_syslog(LOG_ERR, "cgi: upload file %s cannot be created: %s\n", s->fileName.c_str(),
                       strerror(errno));
            s->file_failed = true;
            return;
        }
        s->created = true;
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

// A stored file an upgrade can take: a firmware image (".img", the name the upload folder
// keeps images under), not empty and not above the largest package.
bool firmware_package(const std::string &file_name, const std::string &device_path)
{
    struct stat st;
    return file_name.size() > 4 && file_name.compare(file_name.size() - 4, 4, ".img") == 0 &&
           lstat(krv_cpath(device_path.c_str()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
           st.st_size <= WEB_PACKAGE_MAX;
}

// Ends a lock of an upgrade that did not start or has ended: the lock and its flag go.
void upgrade_lock_release()
{
    unlink(krv_cpath(UPGRADE_LOCK));
    unlink(krv_cpath(UPGRADE_FLAG));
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
    if (fd >= 0 && md5 != nullptr && strlen(md5) >= 32) {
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
        unsigned char digest[16];
        unsigned int dlen = 0;
        if (ok && EVP_DigestFinal_ex(ctx, digest, &dlen) == 1 && dlen == 16) {
            match = true;
            static const char HEX[] = "0123456789ABCDEF";
            for (int i = 0; i < 16 && match; i++)
                match = toupper(static_cast<unsigned char>(md5[2 * i])) == HEX[digest[i] >> 4] &&
                        toupper(static_cast<unsigned char>(md5[2 * i + 1])) == HEX[digest[i] & 15];
        }
        EVP_MD_CTX_free(ctx);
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

// rename, or copy and delete across file systems; never through a shell.
bool move_file(const std::string &from, const std::string &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    std::string tmp = to + ".part";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
    }
    close(in);
    if (out >= 0 && (close(out) != 0))
        ok = false;
    ok = ok && rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    else
        unlink(from.c_str());
    return ok;
}

} // namespace

std::string upload_receive(FILE *in, int *status)
{
    std::string out;
    if (status != nullptr)
        *status = 200;
    struct stat st;
    if (stat(krv_cpath(UPGRADE_LOCK), &st) == 0) {
        if (time(nullptr) - st.st_mtime < UPGRADE_LOCK_MAX_S)
            return reply_failed("Upgrade processing", out);
        // An upgrade that ran this long has ended without a restart (it failed): its lock
        // no longer stops uploads.
        krv_syslog(LOG_WARNING, "cgi: upgrade lock %s older than %d s removed\n", UPGRADE_LOCK, UPGRADE_LOCK_MAX_S);
        upgrade_lock_release();
    }
    // A body larger than any package is refused before anything is read or stored.
    long announced = content_length();
    if (announced > WEB_UPLOAD_MAX) {
        krv_syslog(LOG_WARNING, "cgi: upload of %ld bytes refused: more than %lld\n", announced, WEB_UPLOAD_MAX);
        if (status != nullptr)
            *status = 413;
        return reply_failed("Upload too large", out);
    }
    // The folder and its parents are made when missing.
    std::string dir = krv_web_upload_dir();
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);
    mkdir(dir.c_str(), 0700);
    removeALL(KRV_WEB_UPLOAD_DIR);
    std::string boundary = boundary_of(getenv("CONTENT_TYPE"));
    if (boundary.empty())
        return reply_failed("Could not parse multipart boundary", out);
    long length = content_length();
    if (length <= 0)
        return reply_failed("Invalid content length", out);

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
    }

    std::string stored = std::string(KRV_WEB_UPLOAD_DIR) + "/" + s.fileName;
    // A failed or refused upload leaves nothing of itself in the upload folder.
    auto refuse = [&](const char *msg) {
        if (s.created)
            unlink(krv_cpath(stored.c_str()));
        removeALL(KRV_WEB_UPLOAD_DIR);
        return reply_failed(msg, out);
    };
    if (r != 0 || !ended || form.read_index != static_cast<size_t>(length))
        return refuse("Parser Error");
    if (s.status == NOT_OK || !s.file_seen || s.file_failed || s.fileName.empty())
        return refuse("No File Upload");
    if (s.fd < 0) {
        // An empty file part: the file is still made, empty.
        int fd = open(krv_cpath(stored.c_str()), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return refuse("No File Upload");
        s.created = true;
        close(fd);
    }
    const std::string &dst = s.text[DST_PATH];
    if (!dst.empty()) {
        bool certificate = false;
        std::string target = allowed_destination(dst, s.fileName, &certificate);
        if (certificate && !https_pem_loads(stored.c_str())) {
            // The web server could not start TLS with it: the certificate in place stays.
            krv_syslog(LOG_WARNING, "cgi: uploaded certificate refused: no usable certificate and key\n");
            refuse("");
            out = CGI_JSON_FAILED;
            return out;
        }
        if (target.empty() || !move_file(krv_path(stored), target)) {
            krv_syslog(LOG_WARNING, "cgi: upload not moved to %.255s: not an allowed destination or move failed\n",
                       dst.c_str());
            refuse("");
            out = CGI_JSON_FAILED;
            return out;
        }
        // A page file is public once in its web folder; the certificate stays 0600.
        if (!certificate)
            chmod(target.c_str(), 0644);
        out = CGI_JSON_SUCCESS;
        return out;
    }
    const std::string &md5 = s.text[MD5];
    if (md5.empty())
        return refuse("Content-MD5 Missing");
    if (check_content_m5d(md5.c_str(), stored.c_str()) != 1)
        return refuse("Content-MD5 String Miss Match");
    // Only a firmware package starts an upgrade and takes its lock; any other file is not
    // kept, and the next upload goes on.
    if (!firmware_package(s.fileName, stored)) {
        krv_syslog(LOG_WARNING, "cgi: upload %s is not a firmware package: no upgrade\n", s.fileName.c_str());
        return refuse("Not a firmware package");
    }
    int fd = open(krv_cpath(UPGRADE_FLAG), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    // The lock is taken by whoever creates it: of two uploads finishing together, one upgrades.
    fd = open(krv_cpath(UPGRADE_LOCK), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) // the folder's images may be the running upgrade's: they stay
            return reply_failed("Upgrade processing", out);
        krv_syslog(LOG_ERR, "cgi: upgrade lock %s cannot be made: %s\n", UPGRADE_LOCK, strerror(e));
        unlink(krv_cpath(UPGRADE_FLAG));
        return refuse("Upgrade could not start");
    }
    close(fd);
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
