// The preset table that maps ONVIF preset tokens and names to the camera's preset numbers,
// the home record with its file, the lens map and the rules by which the camera's position
// replies complete waiting entries. The presets themselves live in camcored, which gets the
// preset set, recall and clear frames from here; the table starts empty at every start.
#include "dbgout.h"
#include "krv_path.h"
#include "onvif_server.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

// The array index is the preset number sent to the camera. Setting uses entries 0 to
// ONVIF_PRESET_NUMBER_MAX only, though all 256 get default texts. Access goes through
// position_store_lock.
onvif_position_t positions[256];
// -1 marks a value not yet known. The struct is written to the home file byte for byte, so its
// member order and size are also the file format.
onvif_home_position_t g_home_position = {-1, -1, -1, -1};
// A flag at 1 sends the next matching position reply to the home record instead of the waiting
// presets.
int32_t g_home_zoom_pending = 0, g_home_pan_tilt_pending = 0;
uint32_t g_home_save_failures = 0;
pthread_mutex_t position_store_lock = PTHREAD_MUTEX_INITIALIZER;
float zoom_ratio = 0.0f;

namespace {
const char HOME_POSITION_FILE[] = "/data/home_position.dat";
// Stays open from load_home_position on, because save_home_position writes through it. While it is
// -1, saving fails.
int g_home_fd = -1;
const lens_parameter_t *g_lens_map;

// Holds the lock for a scope. The mutex is not recursive, so code that already holds it must not
// call a function that creates another guard.
struct store_guard {
    store_guard() { pthread_mutex_lock(&position_store_lock); }
    ~store_guard() { pthread_mutex_unlock(&position_store_lock); }
    store_guard(const store_guard &) = delete;
    store_guard &operator=(const store_guard &) = delete;
};

// Cuts the text to 127 characters and turns null into an empty text.
void put_text(char (&dst)[128], const char *src) { snprintf(dst, sizeof dst, "%s", src ? src : ""); }

// An unset entry is named by its number: entry 7 has the name and token "7".
void reset_entry_texts(int i)
{
    snprintf(positions[i].preset_name, sizeof positions[i].preset_name, "%d", i);
    snprintf(positions[i].preset_token, sizeof positions[i].preset_token, "%d", i);
}

void send_preset_frame(unsigned char op, int index)
{
    // The operation is 0 to clear, 1 to set and 2 to recall. The preset number travels in a single
    // byte.
    const unsigned char f[7] = {0x88, 0x01, 0x04, 0x3F, op, static_cast<unsigned char>(index & 0xFF), 0xFF};
    send_ptz_cmd(f, sizeof f);
}

// The decimal value at the start of a token: an optional sign, then digits; 0 without digits.
// A value beyond 32 bits saturates (the callers keep the index within the table first).
long leading_value(const char *token)
{
    errno = 0;
    long v = strtol(token, nullptr, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return v;
}
} // namespace

// Spreads the low 16 bits over four bytes, highest nibble first: 0x1234 becomes 01 02 03 04. A
// negative value goes out in two's complement, so -1 becomes 0F 0F 0F 0F.
void onvif_put_nibbles(unsigned char *out4, int value)
{
    const unsigned v = static_cast<unsigned>(value) & 0xFFFFu;
    out4[0] = (v >> 12) & 0x0F;
    out4[1] = (v >> 8) & 0x0F;
    out4[2] = (v >> 4) & 0x0F;
    out4[3] = v & 0x0F;
}

int load_onvif_preset_file2()
{
    store_guard g;
    for (int i = 0; i < 256; i++) {
        memset(&positions[i], 0, sizeof positions[i]);
        reset_entry_texts(i);
    }
    TRACE_T("#####load and init all positions2, changed to arm save####!\n\n");
    return 0;
}

// Writes nothing and reports success. Callers hold position_store_lock, so anything added here
// must not take it again.
int onvif_preset_save()
{
    TRACE_T("#####not save positions, changed to send arm####!\n\n");
    return 0;
}

// Accepts digits only: "12" gives 1, while "-1", " 12" and an empty text give 0.
int onvif_token_is_number(const char *text)
{
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    return 1;
}

int onvif_preset_enabled(int index)
{
    if (index < 0 || index > 255)
        return 0;
    store_guard g;
    return positions[index].enabled;
}

// With a token, its leading number picks the entry and the whole token text is stored. Without
// one, the name picks the entry and doubles as the token. Returns 1 once the frame is handed on, 0
// if no entry fits.
int onvif_preset_set2(const char *token, const char *name, int pan, int tilt, int zoom)
{
    if (!name)
        name = "";
    int index = -1;
    {
        store_guard g;
        if (token) {
            long v = leading_value(token);
            if (v < 0 || v > ONVIF_PRESET_NUMBER_MAX) {
                TRACE_T("preset index %ld outside the table\n\n", v);
                return 0;
            }
            index = int(v);
            put_text(positions[index].preset_name, name);
            put_text(positions[index].preset_token, token);
        } else {
            // A matching name comes first, so setting the same name twice overwrites one entry
            // instead of using up two. Free entries match too through their default texts: the
            // name "5" lands in entry 5. The comparison stops at 127 characters because stored
            // names are cut there.
            for (int i = 0; i <= ONVIF_PRESET_NUMBER_MAX && index < 0; i++)
                if (strncmp(positions[i].preset_name, name, 127) == 0)
                    index = i;
            for (int i = 0; i <= ONVIF_PRESET_NUMBER_MAX && index < 0; i++)
                if (positions[i].enabled != 1)
                    index = i;
            if (index < 0) {
                TRACE_T("no free preset entry\n\n");
                return 0;
            }
            put_text(positions[index].preset_name, name);
            put_text(positions[index].preset_token, name);
        }
        positions[index].enabled = 1;
        // A caller may pass ONVIF_POSITION_PENDING for these values; the reply functions below
        // then fill them in when the camera answers.
        positions[index].pan = pan;
        positions[index].tilt = tilt;
        positions[index].zoom = zoom;
        onvif_preset_save();
    }
    TRACE_T("preset set %d\n\n", index);
    // Sent after the guard's scope has ended, so the table is not locked during the send.
    send_preset_frame(0x01, index);
    return 1;
}

// A numeric token goes straight to the camera as the preset number, without looking at the table
// or its enabled flag. Any other text is searched among the stored tokens.
int onvif_preset_recall2(const char *token)
{
    if (!token)
        return 0;
    long number = -1;
    if (onvif_token_is_number(token)) {
        // A value too large for 32 bits counts as above 128.
        errno = 0;
        // Parsed in 64 bits so that nothing wraps: 4294967298 cut to 32 bits would recall preset
        // 2, but here it is capped and then refused.
        unsigned long long v = strtoull(token, nullptr, 10);
        number = (errno == ERANGE || v > 0x7FFFFFFFull) ? 0x7FFFFFFFL : long(v);
    } else {
        store_guard g;
        // A token longer than 127 characters is never a match, or it would hit an entry that
        // merely shares its first 127.
        for (int i = 0; i < 256; i++)
            if (strncmp(positions[i].preset_token, token, 127) == 0 && strlen(token) <= 127) {
                number = i;
                break;
            }
        if (number < 0)
            return 0;
    }
    if (number > 128) {
        TRACE_T("preset %ld not recalled\n\n", number);
        return 0;
    }
    send_preset_frame(0x02, int(number));
    return 1;
}

// Unlike recall, even a numeric token must equal the stored token of an enabled entry.
int onvif_preset_clear(const char *token)
{
    if (!token)
        return 0;
    int index = -1;
    {
        store_guard g;
        for (int i = 0; i < 256; i++)
            if (positions[i].enabled == 1 && strlen(token) <= 127 && strcmp(positions[i].preset_token, token) == 0) {
                index = i;
                break;
            }
        if (index < 0)
            return 0;
        // The coordinates stay in place. They do no harm, as the reply functions skip entries that
        // are not enabled and the next set overwrites them.
        positions[index].enabled = 0;
        reset_entry_texts(index);
        onvif_preset_save();
    }
    send_preset_frame(0x00, index);
    return 1;
}

// Copies the entry under the lock, so the caller can use it afterwards without holding anything.
// It does not look at the enabled flag; onvif_preset_enabled answers that.
bool onvif_preset_index_found2(int j, onvif_preset_copy_t *out)
{
    if (j < 0 || j > 128 || !out)
        return false;
    store_guard g;
    const onvif_position_t &p = positions[j];
    memcpy(out->preset_name, p.preset_name, sizeof out->preset_name);
    memcpy(out->preset_token, p.preset_token, sizeof out->preset_token);
    out->pan = float(p.pan);
    out->tilt = float(p.tilt);
    out->zoom = float(p.zoom);
    return true;
}

void onvif_position_zoom_reply(int zoom)
{
    store_guard g;
    if (g_home_zoom_pending == 1) {
        // Cleared before saving, so a failed save is counted once and the next reply is free for
        // the presets.
        g_home_zoom_pending = 0;
        g_home_position.zoom = zoom;
        if (save_home_position() != 0)
            g_home_save_failures++;
        return;
    }
    for (auto &p : positions)
        if (p.enabled == 1 && p.zoom == ONVIF_POSITION_PENDING) {
            p.zoom = zoom;
            onvif_preset_save();
        }
}

void onvif_position_pan_tilt_reply(int pan, int tilt)
{
    store_guard g;
    if (g_home_pan_tilt_pending == 1) {
        g_home_pan_tilt_pending = 0;
        g_home_position.pan = pan;
        g_home_position.tilt = tilt;
        if (save_home_position() != 0)
            g_home_save_failures++;
        return;
    }
    // One reply completes all waiting entries. Pan and tilt must both be pending, since they
    // arrive together.
    for (auto &p : positions)
        if (p.enabled == 1 && p.pan == ONVIF_POSITION_PENDING && p.tilt == ONVIF_POSITION_PENDING) {
            p.pan = pan;
            p.tilt = tilt;
            onvif_preset_save();
        }
}

int load_home_position()
{
    store_guard g;
    g_home_position = {-1, -1, -1, -1};
    // Closing an earlier descriptor makes a repeated load possible without leaking one.
    if (g_home_fd >= 0) {
        close(g_home_fd);
        g_home_fd = -1;
    }
    g_home_fd = open(krv_cpath(HOME_POSITION_FILE), O_RDWR | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
    if (g_home_fd < 0) {
        TRACE_T("open %s failed: %s\n\n", HOME_POSITION_FILE, strerror(errno));
        return -1;
    }
    // A short file is accepted: with 8 bytes, pan and tilt come from the file while zoom and focus
    // stay -1.
    int32_t rec[4] = {-1, -1, -1, -1};
    ssize_t n = pread(g_home_fd, rec, sizeof rec, 0);
    if (n < 0)
        n = 0;
    if (n < ssize_t(sizeof rec))
        TRACE_T("home position file holds %d of 16 bytes\n\n", int(n));
    // The bytes read replace the start of the record; the rest stays -1.
    memcpy(&g_home_position, rec, size_t(n));
    TRACE_T("home pan %d tilt %d zoom %d focus %d\n\n", g_home_position.pan, g_home_position.tilt,
            g_home_position.zoom, g_home_position.focus);
    return 0;
}

// Called with position_store_lock held.
int save_home_position()
{
    // Each write moves the file offset, so it is set back to 0; otherwise a second save would
    // append a second record.
    if (g_home_fd < 0 || lseek(g_home_fd, 0, SEEK_SET) < 0) {
        TRACE_T("seek home position file failed\n\n");
        return -1;
    }
    ssize_t n = write(g_home_fd, &g_home_position, sizeof g_home_position);
    if (n < 0) {
        TRACE_T("write home position file failed: %s\n\n", strerror(errno));
        return -1;
    }
    if (n != ssize_t(sizeof g_home_position)) {
        TRACE_T("short write of the home position file: %d\n\n", int(n));
        return -1;
    }
    return 0;
}

// Takes a copy under the lock and sends without it. Pan and tilt go in one frame, zoom in a
// second; the focus value is not sent.
int goto_home_position()
{
    onvif_home_position_t home;
    {
        store_guard g;
        home = g_home_position;
    }
    unsigned char pt[15] = {0x88, 0x01, 0x06, 0x02, 0x18, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    onvif_put_nibbles(pt + 6, home.pan);
    onvif_put_nibbles(pt + 10, home.tilt);
    send_ptz_cmd(pt, sizeof pt);
    unsigned char z[9] = {0x88, 0x01, 0x04, 0x47, 0, 0, 0, 0, 0xFF};
    onvif_put_nibbles(z + 4, home.zoom);
    send_ptz_cmd(z, sizeof z);
    return 1;
}

const lens_parameter_t *get_lens_parameter()
{
    if (g_lens_map)
        return g_lens_map;
    int fd = open(krv_cpath("/dev/sm_af_zoom_focus_value"), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DBG_LINE("open share memory error");
        return nullptr;
    }
    void *p = mmap(nullptr, sizeof(lens_parameter_t), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (p != MAP_FAILED)
        g_lens_map = static_cast<const lens_parameter_t *>(p);
    return g_lens_map;
}

void nvt__tptz__Getptz_now_state()
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        zoom_ratio = 0.0f;
        return;
    }
    // Each value is read once into a local, because the shared memory may change between the zero
    // test and the division. A zoom point of 300 with a maximum of 1200 gives 0.25.
    const uint16_t now = lens->now_zoom_point, max = lens->max_zoom_point;
    // A lens that reports no maximum has no meaningful ratio: 0.
    zoom_ratio = max ? float(now) / float(max) : 0.0f;
}
