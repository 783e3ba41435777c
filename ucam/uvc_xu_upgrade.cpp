/*
 * Serves a USB video extension unit through which a host upgrades the camera, moves files and
 * reads device data. The host picks a job with the state control, exchanges fixed-size packets
 * through the data control and reads the outcome from the error status control. Incoming packets
 * are parsed and handed to the download, upload or small-write code according to the chosen state;
 * outgoing ones are built by the upload or read-out code. The handlers share one global record
 * holding the job, its buffers and the handshake result, so one transfer exists at a time. The
 * init function must run first, because it installs the allocator used for the buffers.
 */
#include "uvc_xu_upgrade.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gb28181/gb_md5.h"
#include "krv_cmd.h"
#include "krv_path.h"
#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_dev.h"
#include "uvc_ioctl.h"

// The format must be a string literal, since the line and function prefix is joined to it at
// compile time. The ## before __VA_ARGS__ drops the comma when a message has no arguments.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// The handshake's fixed addend and the marker of a passed handshake.
constexpr uint32_t kHandshakeAddend = 0x9E3779B9u;
// A whole word is compared rather than a flag, so the zeroed record left by initialisation counts
// as not passed.
constexpr uint32_t kHandshakePassed = 0x50415353u;
// Files of the log control that a host may upload from /dev besides the staged ones.
const char *const kLogFiles[] = {"kernel.log", "usb_camera.log", "ps.log", "top.log",
                                 "krv_log.tar.gz"};

// The upgrade_state field says which job is running, data_state how far a read by the host has
// come, and error_status how the last step ended.
uvc_xu_upgrade_t g_up;
// With 0 the handshake accepts whatever answer arrives, the log control is refused and file
// uploads are turned down, while serial number writes go through without a handshake.
uint32_t g_security = 1;
// Mixed into the handshake answer; the configuration file or uvc_xu_upgrade_set_handshake_key can
// replace the default.
uint32_t g_key = UVC_XU_UPGRADE_DEFAULT_KEY;

// Unit 23's descriptor: bmControls 0x7f over 2 bytes, the source set from the PU at init.
uint8_t g_desc[27] = {27,   0x24, 0x06, 23,   0xAF, 0xDA, 0x7F, 0x1B, 0x57, 0x9F, 0x6F, 0x4F, 0xAD, 0x21,
                      0x3B, 0xD9, 0x23, 0x41, 0xBB, 0x54, 7,    1,    3,    2,    0x7F, 0x00, 0};
// The 23 repeats the unit id in g_desc and the 8 is the size of the handler table, so each pair
// has to change together.
uvc_unit_ctrls_t g_unit = {23, 8, init_ctrls_xu_upgrade, uvc_xu_upgrade_handlers};
uvc_xu_ctrl_t g_xu = {g_desc, &g_unit};

// Little-endian read from single bytes, so p may have any alignment; parse needs that, as its
// words start at offsets 1, 5 and 9. The cast on the top byte keeps the shift by 24 out of the
// sign bit of int.
uint32_t g32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
// Counterpart of g32, lowest byte first: 0x0102 is stored as 02 01 00 00.
void p32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (v >> (8 * i)) & 0xFF;
}
void p16(uint8_t *p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

// The data pointer borrows from the raw buffer, so a packet is valid only until that buffer is
// filled again.
struct packet {
    uint8_t state;
    uint32_t offset, total, length;
    const uint8_t *data;
};

// The header takes 1 + 4 + 4 + 4 = 13 bytes and the payload follows. Nothing is checked here:
// length and offset are as the host sent them, so chunk_fits has to pass before the payload is
// copied anywhere.
packet parse(const uint8_t *raw)
{
    return {raw[0], g32(raw + 1), g32(raw + 5), g32(raw + 9), raw + 13};
}

// Callers keep length within UPGRADE_CHUNK_MAX, which is what fits behind the 13-byte header.
void build(uint8_t *raw, uint8_t state, uint32_t offset, uint32_t total, uint32_t length,
           const uint8_t *data)
{
    // Clearing the whole packet first means a short chunk goes out followed by zeros, not by bytes
    // of an earlier packet.
    memset(raw, 0, UPGRADE_PACKET_SIZE);
    raw[0] = state;
    p32(raw + 1, offset);
    p32(raw + 5, total);
    p32(raw + 9, length);
    if (data && length)
        memcpy(raw + 13, data, length);
}

// A chunk fits when it is at most 3072 bytes and ends inside `total` without wrapping.
bool chunk_fits(const packet &p, uint32_t total)
{
    // The order of the tests matters: the subtraction is reached only once offset <= total, so it
    // cannot go below zero. With total 100 and offset 96, a length of 4 passes and 5 fails. Adding
    // offset and length instead could wrap in 32 bits and let a huge offset through.
    return p.length <= UPGRADE_CHUNK_MAX && p.offset <= total && p.length <= total - p.offset;
}

// Drops both buffers and the open file but keeps file_len, md5, path and the states, which callers
// still need. The pointers are cleared, so calling it twice is harmless, and release is not
// touched when no buffer is held.
void free_buffers()
{
    if (g_up.buf)
        g_up.release(g_up.buf);
    if (g_up.buf2)
        g_up.release(g_up.buf2);
    g_up.buf = g_up.buf2 = nullptr;
    g_up.buf_len = 0;
    if (g_up.fp)
        fclose(g_up.fp);
    g_up.fp = nullptr;
}

// Prepares for a new job, or for repeating a read-out. The data_state of 0 is DATA_STATE_START, so
// the next GET_CUR begins with the opening packet again. The upgrade state, handshake and last
// command survive.
void reset_transfer()
{
    free_buffers();
    g_up.file_len = 0;
    g_up.sent = 0;
    g_up.error_status = 0;
    g_up.data_state = 0;
    g_up.timeout_ms = 0;
}

// Each snprintf writes two digits and a terminator that the next round overwrites; the last
// terminator lands in out[32], hence the 33 bytes.
void hex(const uint8_t md5[16], char out[33])
{
    for (int i = 0; i < 16; i++)
        snprintf(out + 2 * i, 3, "%02x", md5[i]);
}

// Digests a file in 4096-byte blocks. O_NOFOLLOW makes the open fail when the last path component
// is a symbolic link.
int md5_file(const char *path, uint8_t out[16])
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    GbMd5_ctx c;
    GbMd5_Init(&c);
    unsigned char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        GbMd5_Update(&c, block, (uint32_t)n);
    close(fd);
    // The loop ends both at end of file (0) and on a read error (-1). Only the first may produce a
    // digest, otherwise part of a file would be taken for the whole.
    if (n < 0)
        return -1;
    GbMd5_Final(out, &c);
    return 0;
}

void md5_buffer(const uint8_t *data, uint32_t len, uint8_t out[16])
{
    GbMd5_ctx c;
    GbMd5_Init(&c);
    GbMd5_Update(&c, data, len);
    GbMd5_Final(out, &c);
}

// Replaces the challenge, which makes an answer computed for the previous one useless. getrandom
// may deliver fewer bytes than asked or be interrupted by a signal, so the loop continues from the
// bytes already received.
void new_challenge()
{
    size_t got = 0;
    while (got < sizeof g_up.challenge) {
        ssize_t n = getrandom(g_up.challenge + got, sizeof g_up.challenge - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            LOGE("getrandom: %s\n", strerror(errno));
            break;
        }
        got += (size_t)n;
    }
}

bool passed() { return g_up.handshake == kHandshakePassed; }

// Joins directory and name without looking at the name, so callers pass only names that
// header_name has accepted.
std::string stage_path(const char *name) { return krv_path(std::string(uvc_xu_upgrade_stage_dir()) + name); }

// The header's file name, or null when it is no acceptable name.
const char *header_name(const uint8_t *header)
{
    // The result points into the header itself, so it lives no longer than the caller's copy. The
    // name needs its terminator inside the first UPGRADE_NAME_MAX bytes, or the check refuses it.
    const char *name = reinterpret_cast<const char *>(header);
    if (uvc_xu_upgrade_name_ok(name, UPGRADE_NAME_MAX) != 0) {
        LOGE("file name refused\n");
        return nullptr;
    }
    return name;
}

// Runs once the last chunk of a download is stored: compares the MD5 with the one announced in the
// header, then hands the content to the process for the current state. An image held in memory
// takes the first branch, a staged file the second. Returns 0 or the error status for the host.
int download_finish()
{
    char text[33];
    uint8_t got[16];
    const char *path = g_up.path;
    if (g_up.buf2) {
        md5_buffer(g_up.buf2, g_up.file_len, got);
        if (memcmp(got, g_up.md5, 16) != 0) {
            LOGE("md5_check error\n\n");
            hex(got, text);
            LOGE("MD5:%s\n", text);
            free_buffers();
            return ERROR_STATUS_CHECK_DATA;
        }
        if (g_up.upgrade_state != UPGRADE_MTD) {
            LOGE("state error\n\n");
            return ERROR_STATUS_STATE;
        }
        // The pointer is taken out of the record before the call, so a later free_buffers cannot
        // release memory the upgrade is still using.
        uint8_t *image = g_up.buf2;
        g_up.buf2 = nullptr; // the buffer stays with the upgrade
        if (uvc_xu_upgrade_mtd_mem_upgrade_process(&g_up, image, g_up.file_len) != 0) {
            LOGE("mtd_upgrade error\n");
            return ERROR_STATUS_WRITE;
        }
        return 0;
    }
    // Closing comes before the digest because stdio may still hold the last bytes; md5_file opens
    // the path anew and would miss them.
    fclose(g_up.fp);
    g_up.fp = nullptr;
    if (md5_file(path, got) != 0) {
        LOGE("file_md5sum error\n\n");
        unlink(path);
        return ERROR_STATUS_CHECK_DATA;
    }
    if (memcmp(got, g_up.md5, 16) != 0) {
        LOGE("md5_check error\n\n");
        hex(got, text);
        LOGE("MD5:%s\n", text);
        unlink(path);
        return ERROR_STATUS_CHECK_DATA;
    }
    // The file was created with mode 0600 and its mode is changed only now, after the digest has
    // matched.
    ucam_chmod_file(path);
    int r = 0;
    switch (g_up.upgrade_state) {
    case UPGRADE_MTD:
        if (uvc_xu_upgrade_mtd_upgrade_process(&g_up, path) != 0) {
            LOGE("mtd_upgrade error\n");
            r = ERROR_STATUS_WRITE;
        }
        break;
    case UPGRADE_PKG:
        if (uvc_xu_upgrade_pkg_upgrade_process(&g_up, path) != 0) {
            LOGE("pkg_upgrade error\n");
            r = ERROR_STATUS_WRITE;
        }
        break;
    case UPGRADE_CONFIG:
        if (uvc_xu_upgrade_config_upgrade_process(&g_up, path) != 0) {
            LOGE("config_upgrade error\n");
            r = ERROR_STATUS_WRITE;
        }
        break;
    // A plain file download (UPGRADE_DNLOAD_FILE) ends here: nothing is started and the checked
    // file stays in the stage directory.
    default: break;
    }
    // When the process for the state reports failure, its staged file goes too.
    if (r)
        unlink(path);
    return r;
}

// Collects the header, which may arrive in several START packets, then opens the destination for
// the content. The header holds the file name at the front, the length at byte 128 and the MD5 at
// 132 to 147. Returns 0 both when more header is expected and when the destination is ready.
int download_header(const packet &p)
{
    if (!g_up.buf) {
        // The announced total is checked on the first header packet only; later ones are bounded
        // by chunk_fits against the real header size.
        if (p.total != UPGRADE_HEADER_SIZE) {
            LOGE("data size!\n\n");
            return ERROR_STATUS_UNKNOWN;
        }
        free_buffers();
        g_up.buf = static_cast<uint8_t *>(g_up.alloc(UPGRADE_HEADER_SIZE));
        if (!g_up.buf) {
            LOGE("Run out of memory!\n\n");
            return ERROR_STATUS_MEMORY;
        }
        memset(g_up.buf, 0, UPGRADE_HEADER_SIZE);
        g_up.buf_len = UPGRADE_HEADER_SIZE;
    }
    if (!chunk_fits(p, UPGRADE_HEADER_SIZE)) {
        LOGE("Run out of memory!\n\n");
        return ERROR_STATUS_SIZE;
    }
    memcpy(g_up.buf + p.offset, p.data, p.length);
    // The chunk that reaches the end completes the header, so the host has to send that one last.
    if (p.offset + p.length < UPGRADE_HEADER_SIZE)
        return 0;
    uint8_t header[UPGRADE_HEADER_SIZE];
    // Copied to the stack because free_buffers releases the collecting buffer, while the name
    // pointer is used until the end of the function.
    memcpy(header, g_up.buf, sizeof header);
    free_buffers();
    const char *name = header_name(header);
    if (!name)
        return ERROR_STATUS_FILE;
    // Flash images and packages must carry a name that check_device_model accepts for this device.
    // Configuration files and plain downloads skip the check.
    if ((g_up.upgrade_state == UPGRADE_MTD || g_up.upgrade_state == UPGRADE_PKG) &&
        check_device_model(name) != 0) {
        LOGE("check_device_model error!\n\n");
        return ERROR_STATUS_FILE;
    }
    const std::string dir = krv_path(uvc_xu_upgrade_stage_dir());
    // A directory left by an earlier transfer is fine, hence the exception for EEXIST.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        LOGE("fopen error!\n\n");
        return ERROR_STATUS_FOPEN;
    }
    snprintf(g_up.path, sizeof g_up.path, "%s", stage_path(name).c_str());
    // A leftover of the same name has to go, because the O_EXCL open below fails if the path
    // exists.
    unlink(g_up.path);
    g_up.file_len = g32(header + 128);
    memcpy(g_up.md5, header + 132, 16);
    char text[33];
    hex(g_up.md5, text);
    LOGI("file name:%s\n", name);
    LOGI("MD5:%s\n", text);
    // In memory mode a flash image never becomes a staged file: chunks go to buf2, and
    // download_finish recognises this case by buf2 being set.
    if (g_up.upgrade_state == UPGRADE_MTD && g_up.mem_mode) {
        // An empty file still asks for one byte, since malloc(0) may return null and that would be
        // read as out of memory.
        g_up.buf2 = static_cast<uint8_t *>(g_up.alloc(g_up.file_len ? g_up.file_len : 1));
        if (!g_up.buf2) {
            LOGE("Run out of memory!\n\n");
            return ERROR_STATUS_MEMORY;
        }
        return 0;
    }
    // O_EXCL guarantees a newly created file and O_NOFOLLOW refuses a link in its place. If fdopen
    // fails, the descriptor still belongs to this function and is closed by hand.
    const int fd = open(g_up.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    g_up.fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!g_up.fp) {
        if (fd >= 0)
            close(fd);
        LOGE("fopen error!\n\n");
        return ERROR_STATUS_FOPEN;
    }
    return 0;
}

// Takes one packet of a download. START feeds the header, SYNC stores content at its own offset,
// DONE and ERROR drop what is held. For a 7000-byte file the chunks are 3072 at 0, 3072 at 3072
// and 856 at 6144; the last one ends exactly at 7000 and triggers download_finish.
int download(const packet &p)
{
    switch (p.state) {
    case DATA_STATE_START: return download_header(p);
    case DATA_STATE_SYNC: {
        // This bound is what keeps the memcpy below inside buf2, which was allocated with file_len
        // bytes.
        if (!chunk_fits(p, g_up.file_len)) {
            LOGE("Run out of memory!\n\n");
            return ERROR_STATUS_SIZE;
        }
        if (g_up.upgrade_state == UPGRADE_MTD && g_up.mem_mode) {
            if (!g_up.buf2) {
                LOGE("buf is NULL!\n\n");
                return ERROR_STATUS_MEMORY;
            }
            memcpy(g_up.buf2 + p.offset, p.data, p.length);
        } else {
            if (!g_up.fp) {
                LOGE("fp is NULL!\n\n");
                return ERROR_STATUS_MEMORY;
            }
            // Seeking before each write puts a repeated chunk over its first copy instead of
            // appending it. After a failure the file is removed and fp cleared, so further chunks
            // stop at the null check above.
            if (fseek(g_up.fp, p.offset, SEEK_SET) != 0 ||
                fwrite(p.data, 1, p.length, g_up.fp) != p.length) {
                LOGE("fwrite error\n\n");
                fclose(g_up.fp);
                g_up.fp = nullptr;
                unlink(g_up.path);
                return ERROR_STATUS_WRITE;
            }
        }
        // An empty file finishes as well: a SYNC packet with offset 0 and length 0 meets file_len
        // 0.
        if (p.offset + p.length == g_up.file_len)
            return download_finish();
        return 0;
    }
    case DATA_STATE_DONE:
    case DATA_STATE_ERROR: free_buffers(); return 0;
    default: return 0;
    }
}

// The file an upload reads: a staged file, or one of the log control's files in /dev.
std::string upload_path(const char *name)
{
    // Only an exact match with the list leads to /dev; other names resolve inside the stage
    // directory. The name has already passed the check that refuses slashes.
    for (const char *f : kLogFiles)
        if (strcmp(name, f) == 0)
            return krv_path(std::string("/dev/") + name);
    return stage_path(name);
}

// The writing half of an upload: the host sends a header naming a file, and the whole file is
// loaded into buf2 with its MD5. Setting data_state to START then lets upload_out answer the
// following GET_CUR requests. A failure on the file sets DATA_STATE_ERROR, and with no buffer held
// upload_out then returns an error packet.
int upload_request(const packet &p)
{
    if (p.state == DATA_STATE_DONE || p.state == DATA_STATE_ERROR) {
        free_buffers();
        return 0;
    }
    if (p.state != DATA_STATE_START)
        return 0;
    if (!g_up.buf) {
        if (p.total != UPGRADE_HEADER_SIZE) {
            LOGE("data size!\n\n");
            return ERROR_STATUS_SIZE;
        }
        free_buffers();
        g_up.buf = static_cast<uint8_t *>(g_up.alloc(UPGRADE_HEADER_SIZE));
        if (!g_up.buf) {
            LOGE("Run out of memory!\n\n");
            return ERROR_STATUS_MEMORY;
        }
        memset(g_up.buf, 0, UPGRADE_HEADER_SIZE);
        g_up.buf_len = UPGRADE_HEADER_SIZE;
    }
    if (!chunk_fits(p, UPGRADE_HEADER_SIZE)) {
        LOGE("Run out of memory!\n\n");
        return ERROR_STATUS_SIZE;
    }
    memcpy(g_up.buf + p.offset, p.data, p.length);
    if (p.offset + p.length < UPGRADE_HEADER_SIZE)
        return 0;
    uint8_t header[UPGRADE_HEADER_SIZE];
    memcpy(header, g_up.buf, sizeof header);
    free_buffers();
    g_up.sent = 0;
    const char *name = header_name(header);
    if (!name) {
        g_up.data_state = DATA_STATE_ERROR;
        return ERROR_STATUS_FILE;
    }
    LOGI("file name:%s\n", name);
    const std::string path = upload_path(name);
    // O_NONBLOCK keeps the open from hanging on a FIFO; the fstat below then refuses everything
    // that is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        LOGE("The read file open failed!\n\n");
        g_up.data_state = DATA_STATE_ERROR;
        return ERROR_STATUS_FOPEN;
    }
    g_up.file_len = (uint32_t)st.st_size;
    g_up.buf2 = static_cast<uint8_t *>(g_up.alloc(g_up.file_len ? g_up.file_len : 1));
    ssize_t got = g_up.buf2 ? pread(fd, g_up.buf2, g_up.file_len, 0) : -1;
    close(fd);
    // A file that shrank between fstat and pread gives a short count, which fails here together
    // with a refused allocation (-1).
    if (got != (ssize_t)g_up.file_len) {
        LOGE("Run out of memory!\n\n");
        free_buffers();
        g_up.data_state = DATA_STATE_ERROR;
        return ERROR_STATUS_MEMORY;
    }
    // The digest is taken from the buffer, not the file, so it matches what is sent even if a log
    // grows meanwhile.
    md5_buffer(g_up.buf2, g_up.file_len, g_up.md5);
    char text[33];
    hex(g_up.md5, text);
    LOGI("MD5:%s\n", text);
    g_up.data_state = DATA_STATE_START;
    return 0;
}

// Serial number and command writes: a START with the length and CRC-32, then chunks.
int small_write(const packet &p, uint32_t size, const char *what)
{
    // Three kinds of result: 0 when there is nothing more to do for this packet, a positive error
    // status, and -1 when g_up.buf holds the complete, checked record. In the last case the caller
    // must free the buffer.
    if (p.state == DATA_STATE_DONE || p.state == DATA_STATE_ERROR) {
        free_buffers();
        return 0;
    }
    if (p.state == DATA_STATE_START) {
        // A repeated START is ignored and the first CRC stays in force. To begin again the host
        // sends DONE or ERROR, which releases the buffer.
        if (g_up.buf)
            return 0;
        // These eight bytes lie in the fixed-size packet whatever length the host put in its
        // header, so they can be read without a chunk check.
        const uint32_t announced = g32(p.data);
        if (announced > size) {
            LOGE("data size error!\n\n");
            return ERROR_STATUS_SIZE;
        }
        g_up.crc = g32(p.data + 4);
        g_up.buf = static_cast<uint8_t *>(g_up.alloc(size));
        if (!g_up.buf) {
            LOGE("Run out of memory!\n\n");
            return ERROR_STATUS_MEMORY;
        }
        // The zeros matter for the checksum, which runs over the whole record and not just the
        // bytes sent.
        memset(g_up.buf, 0, size);
        g_up.buf_len = size;
        return 0;
    }
    if (p.state != DATA_STATE_SYNC)
        return 0;
    if (!g_up.buf) {
        LOGE("buf is NULL!\n\n");
        return ERROR_STATUS_MEMORY;
    }
    // Offset and length are bounded by the buffer size, and the packet's own total as well,
    // because that total decides when the record is complete.
    if (!chunk_fits(p, size) || p.total > size) {
        LOGE("Run out of memory!\n\n");
        free_buffers();
        return ERROR_STATUS_MEMORY;
    }
    memcpy(g_up.buf + p.offset, p.data, p.length);
    if (p.offset + p.length != p.total)
        return 0;
    // The CRC covers all of size. For a 12-byte serial number the host must compute it over 64
    // bytes, the 12 and 52 zeros.
    if ((uint32_t)crc32(0, g_up.buf, size) != g_up.crc) {
        LOGE("%s crc error\n\n", what);
        free_buffers();
        return ERROR_STATUS_CHECK_DATA;
    }
    return -1; // complete: the caller acts on the buffer
}

// Stores the serial number once its record is complete. A result of 0 or more from small_write is
// passed on, since it means either more packets to come or an error.
int set_sn(const packet &p)
{
    int r = small_write(p, 64, "sn");
    if (r >= 0)
        return r;
    // The host may use all 64 bytes without a terminator, so one is added in a 65th.
    char sn[65];
    memcpy(sn, g_up.buf, 64);
    sn[64] = 0;
    LOGI("SET USB SN:%s\n\n", sn);
    r = uvc_xu_upgrade_write_sn_to_file_process(&g_up, sn) != 0 ? ERROR_STATUS_WRITE : 0;
    free_buffers();
    return r;
}

// Compares the host's 16 bytes with the answer expected for the current challenge. It returns 0
// even on a mismatch; the host learns the outcome by reading back command 5 of class 2. After
// three wrong answers further ones are not compared until initialisation clears the count.
int handshake(const uint8_t *answer)
{
    if (!g_security) {
        g_up.handshake = kHandshakePassed;
    } else if (g_up.handshake_failures < 3 && !passed()) {
        uint8_t want[16];
        uvc_xu_upgrade_handshake_answer(g_up.challenge, g_key, want);
        if (memcmp(want, answer, 16) == 0) {
            LOGI("hand shake pass\n\n");
            g_up.handshake = kHandshakePassed;
        } else {
            LOGE("hand shake fail\n\n");
            g_up.handshake_failures++;
        }
    }
    // Replaced only after the comparison, which needs the old challenge. From here each further
    // answer requires a fresh read of the challenge.
    new_challenge();
    return 0;
}

// The record is a class word, a command word and arguments from byte 8. Returns 0 when the command
// is accepted; set_cmd turns anything else into ERROR_STATUS_WRITE.
int run_command(const uint8_t *cmd)
{
    const uint32_t cls = g32(cmd), command = g32(cmd + 4);
    // Kept even if the command is refused below, because fill_readout uses the pair to decide what
    // the next read of this state returns.
    g_up.cmd_class = cls;
    g_up.cmd_command = command;
    void *ucam = get_ucam_handle();
    if (cls == 2) {
        switch (command) {
        case 1: return KRV_COMM_WatchdogReboot();
        case 4: return handshake(cmd + 8);
        // These do nothing on the write. For 3 (challenge) and 5 (handshake result) the work
        // happens when the host reads the answer.
        case 2:
        case 3:
        case 5: return 0;
        default: return -1;
        }
    }
    if (cls == 3) {
        switch (command) {
        case 1: return ucam_usb_connet(ucam);
        case 2: return ucam_usb_disconnet(ucam);
        case 3: return ucam_usb_reconnet(ucam);
        default: return -1;
        }
    }
    return -1;
}

int set_cmd(const packet &p)
{
    int r = small_write(p, 1032, "cmd");
    if (r >= 0)
        return r;
    uint8_t cmd[1032];
    memcpy(cmd, g_up.buf, sizeof cmd);
    // Released before the command runs; the command works on the stack copy, so no transfer buffer
    // is held meanwhile.
    free_buffers();
    return run_command(cmd) != 0 ? ERROR_STATUS_WRITE : 0;
}

// Has to list the same numbers as uvc_xu_upgrade_state_name; for instance 5 and 7 to 31 have no
// name in either.
bool named_state(uint32_t s)
{
    return s <= 4 || s == 6 || (s >= 32 && s <= 47) || (s >= 128 && s <= 133) || s == 255;
}

void unknown_or_error_state(const char *fn)
{
    // Separates a known state that does not allow this request from a number without a meaning.
    // Only the log text differs; the error status is left alone.
    if (named_state(g_up.upgrade_state))
        ucam_log_err("%-4d %s error state\n", __LINE__, fn);
    else
        ucam_log_err("%-4d %s unknown state\n", __LINE__, fn);
}

// The read-out of a state into a fresh buffer: its length, or -1 (the unit's error set).
int fill_readout(uvc_dev_t *dev, uint8_t *b)
{
    // The buffer arrives as 1032 zeroed bytes, so every offset not written below reads as 0. The
    // returned length is what the host is told to expect, so a change in a layout must change the
    // number too.
    uvc_t *uvc = dev->uvc;
    switch (g_up.upgrade_state) {
    case UPGRADE_GET_SN: memcpy(b, uvc->serial_number, 64); return 64;
    case UPGRADE_GET_HW_INFO:
        if (uvc_xu_upgrade_get_hw_info_process(&g_up, b) != 0) {
            LOGE("get_hw_info error\n\n");
            return -1;
        }
        return 45;
    case UPGRADE_GET_SOF_INFO:
        if (uvc_xu_upgrade_get_sof_info_process(&g_up, b) != 0) {
            LOGE("get_sof_info error\n\n");
            return -1;
        }
        return 111;
    case UPGRADE_GET_APP_CONFIG:
        if (uvc_xu_upgrade_get_app_config_process(&g_up, b) != 0) {
            LOGE("get_app_config error\n\n");
            return -1;
        }
        return 9;
    case UPGRADE_GET_USB_CONFIG: {
        p16(b, uvc->usb_vid);
        p16(b + 2, uvc->usb_pid);
        p16(b + 6, uvc->usb_bcd);
        memcpy(b + 8, uvc->serial_number, 64);
        // The serial number ends at 8 + 64 = 72 and the flags start at 200, so 72 to 199 stay
        // zero; 200 + 13 gives the length of 213.
        uint8_t *f = b + 200;
        const uint8_t flags[13] = {(uint8_t)uvc->usb_speed_max, (uint8_t)uvc->dfu_enable, 1,
                                   (uint8_t)uvc->uac_enable, 0, 0, 0, 0, 0,
                                   (uint8_t)uvc->uvc_s2_enable, (uint8_t)uvc->uvc_v150_enable,
                                   (uint8_t)uvc->win7_usb3_enable, uvc->reset_usb_sn_enable};
        memcpy(f, flags, 13);
        return 213;
    }
    case UPGRADE_GET_UVC_CONFIG: {
        b[0] = (uint8_t)uvc->uvc_video_stream_max;
        b[1] = dev->usb3_isoc_win7_mode;
        memcpy(b + 2, dev->ct_bmControls, 4);
        p16(b + 6, dev->pu_bmControls);
        uint8_t block[256] = {};
        // uvc_get_dev_config fills a record whose size is known only at run time, so it is used
        // only if it fits the local block. The first 58 bytes go to offset 10, giving 68;
        // otherwise that part stays zero.
        if (uvc_dev_config_size() <= sizeof block && uvc->uvc_dev[0]) {
            uvc_get_dev_config(uvc->uvc_dev[0], block);
            memcpy(b + 10, block, 58);
        }
        return 68;
    }
    case UPGRADE_GET_UAC_CONFIG: {
        // The sample rate function is optional, and a rate of 0 is reported without it.
        const int rate = uvc->uac_sample_rate ? uvc->uac_sample_rate(uvc) : 0;
        b[0] = b[1] = uvc->uac_enable ? 1 : 0;
        p32(b + 2, (uint32_t)rate);
        return 6;
    }
    case UPGRADE_CMD: {
        p32(b, g_up.cmd_class);
        p32(b + 4, g_up.cmd_command);
        if (g_up.cmd_class != 2)
            return -1;
        // The handshake takes this order: write command 3, read the challenge, write command 4
        // with the answer, write command 5, read the result. Reading 3 or 5 draws a new challenge,
        // so reading 5 between challenge and answer would make the answer wrong.
        if (g_up.cmd_command == 3) {
            new_challenge();
            memcpy(b + 8, g_up.challenge, 256);
        } else if (g_up.cmd_command == 5) {
            new_challenge();
            p32(b + 8, passed() ? 1 : 0);
        } else if (g_up.cmd_command != 4) {
            return -1;
        }
        return 1032;
    }
    default: return -1;
    }
}

// GET_CUR of a read-out state: the info packet, then the chunks.
void readout(uvc_dev_t *dev, uint8_t *raw)
{
    // The opening packet carries the length and CRC-32 of the record, the next one its content.
    // The largest record has 1032 bytes, well below the chunk limit, so a read-out takes two
    // GET_CUR requests.
    if (g_up.data_state == DATA_STATE_START) {
        free_buffers();
        g_up.buf = static_cast<uint8_t *>(g_up.alloc(1032));
        if (!g_up.buf) {
            g_up.data_state = DATA_STATE_ERROR;
            g_up.error_status = ERROR_STATUS_MEMORY;
            build(raw, DATA_STATE_ERROR, 0, 0, 0, nullptr);
            return;
        }
        memset(g_up.buf, 0, 1032);
        const int n = fill_readout(dev, g_up.buf);
        if (n < 0) {
            free_buffers();
            g_up.data_state = DATA_STATE_ERROR;
            g_up.error_status = ERROR_STATUS_UNKNOWN;
            build(raw, DATA_STATE_ERROR, 0, 0, 0, nullptr);
            return;
        }
        g_up.buf_len = (uint32_t)n;
        g_up.sent = 0;
        uint8_t info[8];
        p32(info, g_up.buf_len);
        // This CRC covers only the reported length, unlike the one in small_write, which covers
        // the whole padded record.
        p32(info + 4, (uint32_t)crc32(0, g_up.buf, g_up.buf_len));
        build(raw, DATA_STATE_START, 0, 8, 8, info);
        g_up.data_state = DATA_STATE_SYNC;
        return;
    }
    if (!g_up.buf) {
        LOGE("buf == NULL!\n\n");
        g_up.data_state = DATA_STATE_ERROR;
        g_up.error_status = ERROR_STATUS_STATE;
        build(raw, DATA_STATE_ERROR, 0, 0, 0, nullptr);
        return;
    }
    // Cannot wrap: sent grows by at most what is left, and it is set to 0 whenever a new length is
    // stored.
    const uint32_t left = g_up.buf_len - g_up.sent;
    const uint32_t n = left < UPGRADE_CHUNK_MAX ? left : UPGRADE_CHUNK_MAX;
    build(raw, DATA_STATE_SYNC, g_up.sent, g_up.buf_len, n, g_up.buf + g_up.sent);
    g_up.sent += n;
    // After the last chunk everything is reset to START, so another GET_CUR collects fresh values
    // and begins a new read-out.
    if (g_up.sent >= g_up.buf_len)
        reset_transfer();
}

void upload_out(uint8_t *raw)
{
    // Sends the file that upload_request loaded: first a header with length and MD5, its name
    // field zero, then the chunks. A 5000-byte file goes out as header, 3072 and 1928 bytes; an
    // empty one as header and a single chunk of length 0.
    if (g_up.data_state == DATA_STATE_START) {
        // A state change also leaves data_state at START, so a host that reads before naming a
        // file ends up here.
        if (!g_up.buf2) {
            build(raw, DATA_STATE_ERROR, 0, 0, 0, nullptr);
            return;
        }
        uint8_t header[UPGRADE_HEADER_SIZE] = {};
        p32(header + 128, g_up.file_len);
        memcpy(header + 132, g_up.md5, 16);
        build(raw, DATA_STATE_START, 0, UPGRADE_HEADER_SIZE, UPGRADE_HEADER_SIZE, header);
        // The content becomes the transfer.
        if (g_up.buf)
            g_up.release(g_up.buf);
        // The block is moved, not copied, and buf2 is cleared so that free_buffers cannot release
        // the same memory twice.
        g_up.buf = g_up.buf2;
        g_up.buf2 = nullptr;
        g_up.buf_len = g_up.file_len;
        g_up.sent = 0;
        g_up.data_state = DATA_STATE_SYNC;
        return;
    }
    if (!g_up.buf) {
        LOGE("buf == NULL!\n\n");
        g_up.data_state = DATA_STATE_ERROR;
        build(raw, DATA_STATE_ERROR, 0, 0, 0, nullptr);
        return;
    }
    const uint32_t left = g_up.buf_len - g_up.sent;
    const uint32_t n = left < UPGRADE_CHUNK_MAX ? left : UPGRADE_CHUNK_MAX;
    build(raw, DATA_STATE_SYNC, g_up.sent, g_up.buf_len, n, g_up.buf + g_up.sent);
    g_up.sent += n;
    if (g_up.sent >= g_up.buf_len)
        reset_transfer();
}

// Sends a 3085-byte packet over EP0.
void send_packet(uvc_dev_t *dev, const uint8_t *raw)
{
    if (uvc_send_ep0_data(dev, raw, UPGRADE_PACKET_SIZE) != 0)
        LOGE("uvc_send_ep0_data error\n");
}

// Handles the data control; s[1] is the request code of the USB setup packet. Packets go straight
// over EP0 rather than through resp, which is why resp->length is 0 for them. For SET_CUR the
// packet is fetched in the call with dp zero, and the call with dp set has nothing left to do.
int uvc_requests_ctrl_xu_upgrade_data(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, "uvc_requests_ctrl_xu_upgrade_data");
    const char *fn = "uvc_requests_ctrl_xu_upgrade_data";
    // One static buffer serves both directions. The parsed packet points into it, so download and
    // upload code must copy what they keep before returning.
    static uint8_t raw[UPGRADE_PACKET_SIZE];
    switch (s[1]) {
    case UVC_GET_LEN:
        resp->length = 2;
        p16(resp->data, UPGRADE_PACKET_SIZE);
        return 0;
    case UVC_GET_INFO:
        resp->length = 1;
        resp->data[0] = 3;
        return 0;
    case UVC_SET_CUR: {
        resp->length = 0;
        if (dp)
            return 0;
        if (uvc_receive_ep0_data(dev, raw, UPGRADE_PACKET_SIZE) != 0)
            return 0;
        const packet p = parse(raw);
        ucam_log_info("%-4d %s upgrade_state:%s, data_state:%s\n", __LINE__, fn,
                      uvc_xu_upgrade_state_name(g_up.upgrade_state),
                      uvc_xu_upgrade_data_state_name(p.state));
        // The handler's result overwrites the error status on every packet, including with 0, so
        // the host should read it before sending the next one.
        switch (g_up.upgrade_state) {
        case UPGRADE_MTD:
        case UPGRADE_PKG:
        case UPGRADE_CONFIG:
        case UPGRADE_DNLOAD_FILE: g_up.error_status = (uint8_t)download(p); break;
        case UPGRADE_UPLOAD_FILE:
            // Uploads need the check switched on and passed, while a serial number write is
            // refused only if the check is on and not yet passed. Switching security off therefore
            // closes the first and opens the second.
            g_up.error_status = (uint8_t)(g_security && passed() ? upload_request(p) : ERROR_STATUS_STATE);
            break;
        case UPGRADE_SET_SN:
            g_up.error_status = (uint8_t)(g_security && !passed() ? ERROR_STATUS_STATE : set_sn(p));
            break;
        case UPGRADE_CMD: g_up.error_status = (uint8_t)set_cmd(p); break;
        case UPGRADE_SET_DATA: break;
        default: unknown_or_error_state(fn); break;
        }
        return 0;
    }
    case UVC_GET_CUR: {
        resp->length = 0;
        memset(raw, 0, sizeof raw);
        switch (g_up.upgrade_state) {
        case UPGRADE_UPLOAD_FILE: upload_out(raw); break;
        case UPGRADE_GET_SN:
        case UPGRADE_CMD:
        case UPGRADE_GET_HW_INFO:
        case UPGRADE_GET_SOF_INFO:
        case UPGRADE_GET_APP_CONFIG:
        case UPGRADE_GET_USB_CONFIG:
        case UPGRADE_GET_UVC_CONFIG:
        case UPGRADE_GET_UAC_CONFIG: readout(dev, raw); break;
        case UPGRADE_GET_DATA: break;
        default: unknown_or_error_state(fn); break;
        }
        send_packet(dev, raw);
        return 0;
    }
    case UVC_GET_MIN:
    case UVC_GET_DEF:
    case UVC_GET_MAX:
    case UVC_GET_RES:
        resp->length = 0;
        // Minimum and default are all zeros, the maximum all 0xFF bytes, and the resolution is the
        // number 1 in little-endian order.
        memset(raw, s[1] == UVC_GET_MAX ? 0xFF : 0, sizeof raw);
        if (s[1] == UVC_GET_RES)
            p16(raw, 1);
        send_packet(dev, raw);
        return 0;
    default:
        ucam_log_err("%-4d %s unknown request type\n\n", __LINE__, fn);
        return 6;
    }
}

// The small controls' common answers: -1 when the handler goes on.
int small_common(const char *fn, const uint8_t *s, uvc_request_data *resp, int size, uint8_t info,
                 bool version, bool zero_max)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, fn);
    // Preset to the control's full size for GET_CUR and the range requests; GET_LEN and GET_INFO
    // replace it with 2 and 1.
    resp->length = size;
    switch (s[1]) {
    case UVC_GET_LEN:
        resp->length = 2;
        p16(resp->data, size);
        return 0;
    case UVC_GET_INFO:
        resp->length = 1;
        // In the standard GET_INFO answer bit 0 means readable and bit 1 writable, so 1 marks a
        // read-only control and 3 one that can also be set.
        resp->data[0] = info;
        return 0;
    case UVC_GET_MIN:
    case UVC_GET_DEF:
    case UVC_GET_MAX:
        memset(resp->data, s[1] == UVC_GET_MAX && !zero_max ? 0xFF : 0, size);
        // The version control answers minimum, default and maximum alike with 0x0102, sent as 02
        // 01 00, overriding the pattern just written.
        if (version) {
            memset(resp->data, 0, size);
            p16(resp->data, 0x0102);
        }
        return 0;
    case UVC_GET_RES:
        memset(resp->data, 0, size);
        resp->data[0] = 1;
        return 0;
    case UVC_SET_CUR:
    case UVC_GET_CUR: return -1;
    default:
        ucam_log_err("%-4d %s unknown request type\n\n", __LINE__, fn);
        return 6;
    }
}

int uvc_requests_ctrl_xu_upgrade_version(uvc_dev_t *, const uint8_t *s, uvc_request_data *resp, int)
{
    int c = small_common("uvc_requests_ctrl_xu_upgrade_version", s, resp, 3, 1, true, false);
    if (c >= 0)
        return c;
    if (s[1] == UVC_GET_CUR) {
        p16(resp->data, g_up.version);
        resp->data[2] = 0;
    }
    return 0;
}

int uvc_requests_ctrl_xu_upgrade_device_status(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int)
{
    int c = small_common("uvc_requests_ctrl_xu_upgrade_device_status", s, resp, 5, 3, false, true);
    if (c >= 0)
        return c;
    if (s[1] == UVC_GET_CUR) {
        // Bit 1 means a job is selected, bit 2 a video stream is on, bit 3 the microphone, bit 4
        // the speaker. Streaming video with the microphone on gives 0x0C, and 0x0E during a
        // transfer. Byte 4 carries the USB speed.
        uint8_t b = 0;
        if (g_up.upgrade_state != UPGRADE_IDLE)
            b |= 1 << 1;
        if (uvc_any_stream_on(dev->uvc))
            b |= 1 << 2;
        if (get_ucam_uac_mic_on())
            b |= 1 << 3;
        if (get_ucam_uac_speak_on())
            b |= 1 << 4;
        memset(resp->data, 0, 5);
        resp->data[0] = b;
        resp->data[4] = (uint8_t)dev->uvc->usb_speed;
    }
    return 0;
}

// The log control's commands, run as argument vectors.
void log_command(uint8_t cmd, uint8_t level, uint8_t flags)
{
    // No shell takes part, so redirection is passed as stdout_path and wildcards have to be
    // expanded by the caller. The " > " appears only in the log text.
    auto run = [](const std::vector<std::string> &argv, const char *out = nullptr) {
        krv_cmd_opt o;
        o.stdout_path = out;
        const int r = krv_cmd_run(argv, o);
        ucam_log_info("%-4d %s system_cmd:%s%s%s\n", __LINE__, "uvc_requests_ctrl_xu_upgrade_log",
                      krv_cmd_text(argv).c_str(), out ? " > " : "", out ? out : "");
        return r;
    };
    auto remove_if = [](const char *path) {
        const std::string p = krv_path(path);
        if (access(p.c_str(), F_OK) == 0)
            unlink(p.c_str());
    };
    switch (cmd) {
    case 0: {
        LOGI("SET_LEVEL\n");
        // For this command and for CLEAR, bit 0 of flags selects the kernel log; CLEAR also reads
        // bit 1 for krv.log and bit 2 for krv_ucam.log.
        if (!(flags & 1))
            break;
        // In simulation the level is recorded under the device root, never given to the host.
        const std::string target = krv_simulation() ? krv_sim_file("printk") : "/proc/sys/kernel/printk";
        if (FILE *f = fopen(target.c_str(), "w")) {
            fprintf(f, "%u\n", (unsigned)level);
            fclose(f);
        }
        LOGI("system_cmd:echo %u > %s\n", (unsigned)level, target.c_str());
        break;
    }
    case 1:
        LOGI("SET_DEBUG_MODE\n");
        if (flags & 4)
            run({"touch", "/dev/ucam_debug"});
        break;
    case 2:
        LOGI("CLEAR\n");
        if (flags & 1) {
            // dmesg -c prints the kernel ring buffer before emptying it; the printout is
            // discarded.
            run({"dmesg", "-c"}, "/dev/null");
            remove_if("/dev/kernel.log");
        }
        if (flags & 2)
            remove_if("/dev/krv.log");
        if (flags & 4)
            remove_if("/dev/krv_ucam.log");
        break;
    case 3:
        LOGI("CREATE_KERNEL_LOG\n");
        run({"dmesg"}, "/dev/kernel.log");
        break;
    case 4:
        LOGI("TAR_UNPACK_ALL_LOG\n");
        // The fresh snapshots must come first, since the pattern below collects whatever log files
        // exist at that moment. Their names match kLogFiles, so a host can also upload them one by
        // one.
        run({"dmesg"}, "/dev/kernel.log");
        run({"cat", "/proc/usb_camera"}, "/dev/usb_camera.log");
        run({"ps"}, "/dev/ps.log");
        run({"top", "-n", "1"}, "/dev/top.log");
        {
            std::vector<std::string> argv = {"tar", "-czf", "/dev/krv_log.tar.gz"};
            glob_t g{};
            // The pattern wants ".log" in the name, so krv_log.tar.gz does not match and an
            // earlier archive is not packed into the new one.
            if (glob(krv_path("/dev/*.log*").c_str(), 0, nullptr, &g) == 0)
                for (size_t i = 0; i < g.gl_pathc; i++)
                    argv.push_back(g.gl_pathv[i]);
            globfree(&g);
            argv.push_back("/home/version_file");
            argv.push_back("/data/config.ini");
            run(argv);
        }
        break;
    default: LOGE("UNKNOWN CMD:%d\n", cmd); break;
    }
}

int uvc_requests_ctrl_xu_upgrade_log(uvc_dev_t *, const uint8_t *s, uvc_request_data *resp, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_upgrade_log";
    // Refused before the common answers, so even GET_LEN fails. That agrees with the descriptor,
    // from which uvc_xu_upgrade_security_disable removes this control.
    if (!g_security) {
        ucam_log_info("%-4d %s enter\n", __LINE__, fn);
        return 6;
    }
    int c = small_common(fn, s, resp, 6, 3, false, false);
    if (c >= 0)
        return c;
    if (s[1] == UVC_GET_CUR) {
        memset(resp->data, 0, 6);
        return 0;
    }
    // Commands run in the data phase and only after the handshake; without it the request still
    // returns 0 and nothing is executed.
    if (dp && passed() && resp->length >= 3)
        log_command(resp->data[0], resp->data[1], resp->data[2]);
    return 0;
}

int uvc_requests_ctrl_xu_upgrade_error_status(uvc_dev_t *, const uint8_t *s, uvc_request_data *resp, int dp)
{
    int c = small_common("uvc_requests_ctrl_xu_upgrade_error_status", s, resp, 1, 3, false, false);
    if (c >= 0)
        return c;
    // Writable as well, so a host can preset or clear the status; the next data packet or state
    // change may overwrite it.
    if (s[1] == UVC_GET_CUR)
        resp->data[0] = g_up.error_status;
    else if (dp && resp->length >= 1)
        g_up.error_status = resp->data[0];
    return 0;
}

// Carries out a state request; refusals are reported through error_status, not a return value.
// Transfer states can be entered from IDLE only, so the host sets IDLE between two jobs. TEST,
// REBOOT, DFU and NFU are immediate actions that leave the state at IDLE.
void set_state(uint8_t want)
{
    const char *fn = "uvc_requests_ctrl_xu_upgrade_state";
    ucam_log_info("%-4d %s cur upgrade_state:%s, set upgrade_state:%s\n", __LINE__, fn,
                  uvc_xu_upgrade_state_name(g_up.upgrade_state), uvc_xu_upgrade_state_name(want));
    // Returning to idle does not release buffers; the reset_transfer at the start of the next job
    // does.
    auto idle = [] {
        g_up.error_status = 0;
        g_up.upgrade_state = UPGRADE_IDLE;
        g_up.timeout_ms = 0;
    };
    switch (want) {
    case UPGRADE_IDLE:
        // Once an upgrade waits for the reset, the host cannot set it back to idle.
        if (g_up.upgrade_state == UPGRADE_WAIT_RST)
            g_up.error_status = ERROR_STATUS_STATE;
        else
            idle();
        return;
    case UPGRADE_TEST:
        if (g_up.upgrade_state == UPGRADE_IDLE)
            idle();
        else
            g_up.error_status = ERROR_STATUS_STATE;
        return;
    case UPGRADE_REBOOT:
        if (KRV_COMM_WatchdogReboot() != 0) {
            ucam_log_err("%-4d %s KRV_COMM_WatchdogReboot error\n", __LINE__, fn);
            g_up.error_status = ERROR_STATUS_UNKNOWN;
        } else {
            g_up.error_status = 0;
        }
        g_up.upgrade_state = UPGRADE_IDLE;
        return;
    case UPGRADE_DFU:
        krv_cmd_run({"sh", "/home/usb_ko/run_uboot_dfu.sh"});
        g_up.error_status = 0;
        g_up.upgrade_state = UPGRADE_IDLE;
        return;
    case UPGRADE_NFU:
        g_up.error_status = 0;
        g_up.upgrade_state = UPGRADE_IDLE;
        return;
    default: break;
    }
    // Relies on the transfer states being numbered without a gap, from MTD (32) to GET_UAC_CONFIG
    // (47).
    if (want >= UPGRADE_MTD && want <= UPGRADE_GET_UAC_CONFIG) {
        if (g_up.upgrade_state != UPGRADE_IDLE) {
            g_up.error_status = ERROR_STATUS_STATE;
            return;
        }
        g_up.upgrade_state = want;
        reset_transfer();
        // Only the two jobs that upgrade flash or packages call the stream-off hook, and they do
        // so before the first data packet is accepted.
        if (want == UPGRADE_MTD || want == UPGRADE_PKG)
            uvc_xu_upgrade_stream_off_process();
        return;
    }
    ucam_log_err("%-4d %s unknown state\n", __LINE__, fn);
    g_up.error_status = ERROR_STATUS_STATE;
}

int uvc_requests_ctrl_xu_upgrade_state(uvc_dev_t *, const uint8_t *s, uvc_request_data *resp, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_upgrade_state";
    int c = small_common(fn, s, resp, 5, 3, false, false);
    if (c >= 0)
        return c;
    if (s[1] == UVC_GET_CUR) {
        resp->data[0] = g_up.upgrade_state;
        p32(resp->data + 1, g_up.timeout_ms);
        ucam_log_info("%-4d %s state:%s, timeout_ms:%d\n", __LINE__, fn,
                      uvc_xu_upgrade_state_name(g_up.upgrade_state), g_up.timeout_ms);
    } else if (dp && resp->length >= 1) {
        set_state(resp->data[0]);
    }
    return 0;
}

int uvc_requests_ctrl_xu_upgrade_flash_write_status(uvc_dev_t *, const uint8_t *s, uvc_request_data *resp, int)
{
    int c = small_common("uvc_requests_ctrl_xu_upgrade_flash_write_status", s, resp, 14, 1, false,
                         false);
    if (c >= 0)
        return c;
    // Lets a host poll one 14-byte record: status and state in a byte each, then timeout, flash
    // write progress and file length as little-endian words at 2, 6 and 10.
    if (s[1] == UVC_GET_CUR) {
        resp->data[0] = g_up.error_status;
        resp->data[1] = g_up.upgrade_state;
        p32(resp->data + 2, g_up.timeout_ms);
        p32(resp->data + 6, uvc_xu_upgrade_get_flash_write_status_process());
        p32(resp->data + 10, g_up.file_len);
    }
    return 0;
}

// Default allocator pair behind g_up.alloc and g_up.release. Both pointers belong together: a
// buffer obtained from one must go back through its partner, so they may be swapped only while no
// buffer is held.
void *heap_alloc(size_t n) { return malloc(n); }
void heap_free(void *p) { free(p); }

} // namespace

// The index is the control number, which starts at 1, so entry 0 is empty. Control n corresponds
// to bit n - 1 of bmControls; the seven entries make up the 0x7f in g_desc.
uvc_ctrl_handler uvc_xu_upgrade_handlers[8] = {
    nullptr,
    uvc_requests_ctrl_xu_upgrade_version,
    uvc_requests_ctrl_xu_upgrade_device_status,
    uvc_requests_ctrl_xu_upgrade_log,
    uvc_requests_ctrl_xu_upgrade_error_status,
    uvc_requests_ctrl_xu_upgrade_state,
    uvc_requests_ctrl_xu_upgrade_data,
    uvc_requests_ctrl_xu_upgrade_flash_write_status,
};

uvc_xu_ctrl_t *uvc_xu_upgrade_unit() { return &g_xu; }

// Hands out the live record, not a copy, so changes made through the pointer act on the transfer
// in progress.
uvc_xu_upgrade_t *uvc_xu_upgrade_state() { return &g_up; }

// The trailing slash is needed, because stage_path appends the file name directly.
const char *uvc_xu_upgrade_stage_dir() { return "/dev/ucam_upgrade/"; }

// Accepts a single path component of letters, digits, dot, underscore and hyphen. "fw_1.2.img"
// passes, while "../x" fails at the slash and ".." by the explicit test. The terminator must lie
// within max, so with max 8 a name may have at most 7 characters. Returns 0 if accepted, -1 if
// not.
int uvc_xu_upgrade_name_ok(const char *name, size_t max)
{
    if (!name)
        return -1;
    const size_t n = strnlen(name, max);
    if (n == 0 || n >= max || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return -1;
    for (size_t i = 0; i < n; i++) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return -1;
    }
    return 0;
}

// Computes the 16 bytes a host must return: the challenge is read as 64 little-endian words, mixed
// with the key, written back and digested with MD5. A host has to use the same byte order and
// steps.
void uvc_xu_upgrade_handshake_answer(const uint8_t challenge[256], uint32_t key, uint8_t out[16])
{
    uint32_t w[64];
    for (int i = 0; i < 64; i++)
        w[i] = g32(challenge + 4 * i);
    // Works in place and upwards, so w[i + 1] is still the original word when it is added; the
    // last word has no successor and stays as it is. With key 1, w[0] = 0 and w[1] = 2, the xor
    // gives 1, the rotation 128, and the sum is 0x9E377A3B.
    for (int i = 0; i < 63; i++) {
        const uint32_t x = w[i] ^ key;
        w[i] = ((x << 7) | (x >> 25)) + w[i + 1] + kHandshakeAddend;
    }
    uint8_t mixed[256];
    for (int i = 0; i < 64; i++)
        p32(mixed + 4 * i, w[i]);
    md5_buffer(mixed, sizeof mixed, out);
}

int init_ctrls_xu_upgrade(uvc_dev_t *dev)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, __func__);
    // On the first call the record is still zero and has no release function; on later calls
    // buffers of an unfinished transfer are freed before the record is overwritten.
    if (g_up.alloc)
        free_buffers();
    // Also clears the handshake result and its failure count, so a host must authenticate again
    // after each initialisation.
    g_up = uvc_xu_upgrade_t{};
    g_up.version = 0x0102;
    g_up.payload_size = UPGRADE_PACKET_SIZE;
    g_up.upgrade_state = UPGRADE_IDLE;
    g_up.mem_mode = 1;
    g_up.alloc = heap_alloc;
    g_up.release = heap_free;
    new_challenge();
    // Called after the defaults are in place, so the hook sees a complete record.
    uvc_xu_upgrade_init_process(&g_up);
    if (dev)
        g_desc[22] = dev->pu_unit_id;
    // The handshake key may come from the configuration ("UPGRADE:handshake_key").
    if (FILE *f = fopen(krv_path("/home/ucam_config.ini").c_str(), "r")) {
        // A small reader for one setting: section remembers whether the current line is under
        // [UPGRADE], and a key outside it is ignored. Base 0 takes decimal or 0x notation, so
        // "handshake_key = 0x10" gives 16. If the file or the line is absent, the key keeps its
        // value.
        char line[256];
        bool section = false;
        while (fgets(line, sizeof line, f)) {
            char *p = line;
            while (*p == ' ' || *p == '\t')
                p++;
            if (*p == '[') {
                section = strncasecmp(p, "[UPGRADE]", 9) == 0;
                continue;
            }
            if (section && strncasecmp(p, "handshake_key", 13) == 0) {
                char *eq = strchr(p, '=');
                if (eq)
                    g_key = (uint32_t)strtoul(eq + 1, nullptr, 0);
            }
        }
        fclose(f);
    }
    return 0;
}

// A later init_ctrls_xu_upgrade replaces this value if the configuration file names a key, so call
// it after initialisation to make it last.
int uvc_xu_upgrade_set_handshake_key(uint32_t key)
{
    g_key = key;
    return 0;
}

// Switches the handshake check off and withdraws the log control from the descriptor. A host that
// has already read the descriptor does not see the change.
int uvc_xu_upgrade_security_disable()
{
    g_security = 0;
    // The test makes a second call harmless: the bits go from 0x7F to 0x7B and the count from 7 to
    // 6 once, not on every call.
    if (g_desc[24] & (1 << 2)) {
        g_desc[24] &= (uint8_t)~(1 << 2);
        g_desc[20]--;
    }
    return 0;
}

// Returns 0 only on a match; a null argument, an unreadable file and a different digest all give
// -1.
int uvc_xu_upgrade_file_md5_check(const char *path, const uint8_t md5[16])
{
    uint8_t got[16];
    if (!path || !md5 || md5_file(path, got) != 0)
        return -1;
    return memcmp(got, md5, 16) == 0 ? 0 : -1;
}

// Used for log messages; a number added here belongs in named_state too.
const char *uvc_xu_upgrade_state_name(uint32_t s)
{
    switch (s) {
    case 0: return "IDLE";
    case 1: return "TEST";
    case 2: return "REBOOT";
    case 3: return "DFU";
    case 4: return "NFU";
    case 6: return "UFU";
    case 32: return "MTD";
    case 33: return "PKG";
    case 34: return "CONFIG";
    case 35: return "DNLOAD_FILE";
    case 36: return "UPLOAD_FILE";
    case 37: return "GET_DATA";
    case 38: return "SET_DATA";
    case 39: return "GET_SN";
    case 40: return "SET_SN";
    case 41: return "CMD";
    case 42: return "GET_HW_INFO";
    case 43: return "GET_SOF_INFO";
    case 44: return "GET_APP_CONFIG";
    case 45: return "GET_USB_CONFIG";
    case 46: return "GET_UVC_CONFIG";
    case 47: return "GET_UAC_CONFIG";
    case 128: return "UPGRADE_START";
    case 129: return "UPGRADE_SYNC";
    case 130: return "UPGRADE_BUSY";
    case 131: return "UPGRADE_DONE";
    case 132: return "UPGRADE_ERROR";
    case 133: return "UPGRADE_WAIT_RST";
    case 255: return "STATE_ERROR";
    default: return "unknown";
    }
}

const char *uvc_xu_upgrade_data_state_name(uint32_t s)
{
    // The position is the state's value, so the order must follow the numbering from 0 (START) to
    // 4 (ERROR).
    static const char *const n[] = {"DATA_STATE_START", "DATA_STATE_SYNC", "DATA_STATE_BUSY",
                                    "DATA_STATE_DONE", "DATA_STATE_ERROR"};
    return s < 5 ? n[s] : "unknown";
}

const char *uvc_xu_upgrade_error_status_name(uint32_t s)
{
    static const char *const n[] = {
        "ERROR_STATUS_OK",       "ERROR_STATUS_TARGET",   "ERROR_STATUS_FILE",
        "ERROR_STATUS_WRITE",    "ERROR_STATUS_ERASE",    "STATUS_CHECK_ERASED",
        "ERROR_STATUS_PROG",     "ERROR_STATUS_VERIFY",   "ERROR_STATUS_ADDRESS",
        "ERROR_STATUS_NOTDONE",  "ERROR_STATUS_FIRMWARE", "ERROR_STATUS_VENDOR",
        "ERROR_STATUS_USBR",     "ERROR_STATUS_POR",      "ERROR_STATUS_UNKNOWN",
        "ERROR_STATUS_STALLEDPKT", "ERROR_STATUS_STATE",  "ERROR_STATUS_MEMORY",
        "ERROR_STATUS_FOPEN",    "ERROR_STATUS_CHECK_DATA", "ERROR_STATUS_SIZE"};
    // The bound must equal the number of entries above, 21, so the last valid index is 20
    // (ERROR_STATUS_SIZE); larger values give "unknown".
    return s < 21 ? n[s] : "unknown";
}
