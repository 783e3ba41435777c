// The box receiver of the outside person tracker: the "track_demo" thread takes the box sets
// from UDP 11666, publishes them left to right to the web programs in
// /dev/track_box_data_sm, keeps the current target in /dev/sm_track_info, draws the target
// box through the tracking-box mask and narrows a crowd to one target.
#include "ptz/person_track/person_track.h"

#include "audio/krv_audio_start.h"
#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "image/krv_osd.h"
#include "krv_delay.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Each datagram from the tracker is copied into a zeroed set, stored under g_set_lock, published
// in sorted order to a shared file, and then used to update the person count, the target choice
// and the mask. Other threads work from a copy of the stored set and from atomic flags, while the
// plain variables belong to the thread that calls track_box_receive. While several persons are in
// view and a choice is open, the target box is drawn until a timer, a web click or a single
// remaining person settles it. When no sets arrive, the receiving loop writes the tracking state
// without a box, clears the mask a few times and then sleeps longer.
#define LOG_TAG "TRACK"
#define BOX_SH_MEM_PATH "/dev/track_box_data_sm"
#define TRACK_INFO_PATH "/dev/sm_track_info"
#define TRACK_FLAG_PATH "/dev/trackflag"
#define LOOKBACK_FLAG_PATH "/dev/disable_lookback_flag"

namespace {

std::mutex g_set_lock; // the received set: the thread writes it, handlers read copies
tag_bbox g_received;
// Sorted apart from g_received, which keeps the tracker's own order and index.
tag_bbox g_published;
std::atomic<int> g_person_num{0};
std::atomic<int> g_person_track_flag{0}, g_track_mode_flag{0}, g_switch_display_flag{0};
std::atomic<int> g_single_target_flag{0};
std::atomic<int> g_people_track_flag{0};
// Set while a choice among several persons is shown, so that the first set after it ends clears
// the mask once.
int g_multi_box_active = 0;
// Sets handled while the switch display flag is 1; the 38th ends the display and returns this to
// 0.
int g_display_counter = 0;
bool g_timer_active = false;
std::chrono::steady_clock::time_point g_timer_start;
int g_mask_drawn = 0;
// Left edge of the last box drawn, in mask pixels (six per grid step); a new box must differ from
// it by more than 18.
std::atomic<int> g_last_drawn_x{0};
std::atomic<int> g_box_status{0};
std::atomic<int> g_audio_track_en{0};
std::atomic<bool> g_thread_started{false};
pthread_t g_thread;

// Both mappings stay null until made, and the code has to work when mapping fails.
tag_bbox_sh_mem *g_sh_mem = nullptr;
track_info_t *g_track_info = nullptr;

// Sent when the timer runs out, when a web click ends an open choice, and in track mode 4 when
// several persons are seen.
const uint8_t kLockNotice[6] = {0x81, 0x0A, 0x11, 0xA3, 0x04, 0xFF};

// The count comes straight from the datagram and the tables have ten entries, so loops that run to
// the count must take it through here.
int clamp_num(int num) { return num < 0 ? 0 : num > 10 ? 10 : num; }

bool valid_index(int idx) { return idx >= 0 && idx <= 9; }

// With this limit the widest possible box is 131072 grid steps, 786432 after the factor of 6, well
// inside 32 bits.
const int32_t kCoordLimit = 1 << 16;

int32_t clamp_coord(int32_t v) { return v < -kCoordLimit ? -kCoordLimit : v > kCoordLimit ? kCoordLimit : v; }

void *map_file(const char *device_path, size_t size, bool truncate)
{
    int fd = open(krv_cpath(device_path), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", device_path);
        return nullptr;
    }
    // Touching a mapped page past the end of the file would raise SIGBUS, so the file is sized
    // first. ftruncate gives the exact size; the other way writes one zero byte just past the
    // structure, which lengthens a short file and keeps what it already holds.
    bool sized = truncate ? ftruncate(fd, (off_t)size) == 0 : pwrite(fd, "", 1, (off_t)size) == 1;
    void *p = sized ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (p == MAP_FAILED) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "map %s failed\n", device_path);
        return nullptr;
    }
    return p;
}

void log_set(const char *prefix, const tag_bbox &set)
{
    int num = clamp_num(set.num);
    int cur = valid_index(set.currentIdx) ? set.currentIdx : 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%stotal %d, current id %d,*p_box_sm.rect[curr].left %d\n", prefix, num,
               set.currentIdx, set.rect[cur].left);
    for (int i = 0; i < num; ++i)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%sman[%d] left [%d] , index [%d]\n", prefix, i, set.rect[i].left,
                   set.idx_index[i]);
}

bool empty_entry(const tag_bbox &set, int i)
{
    return set.rect[i].left == 0 && set.rect[i].right == 0 && set.idx_index[i] == 0;
}

void write_track_info(const track_info_t &info)
{
    // If the file could not be mapped, the state is dropped and tracking goes on without it.
    if (g_track_info)
        memcpy((void *)g_track_info, &info, sizeof info);
}

void timer_stop()
{
    g_timer_active = false;
}

// The whole seconds the confirmation timer has run; a second counts as the scaled second.
long timer_seconds()
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         g_timer_start).count();
    unsigned second = krv_delay_scaled_ms(1000);
    // Scaling can bring the second down to 0, which must not become the divisor.
    return (long)(elapsed / (second ? second : 1));
}

} // namespace

tag_rect track_rect_clamped(const tag_rect &r)
{
    tag_rect c = r;
    c.left = clamp_coord(r.left);
    c.right = clamp_coord(r.right);
    c.top = clamp_coord(r.top);
    c.bottom = clamp_coord(r.bottom);
    return c;
}

void track_bbox_from_datagram(tag_bbox *set, const void *data, int length)
{
    memset(set, 0, sizeof *set);
    // The bytes are taken as they stand, so the sender must use the same layout and byte order.
    if (length > 0)
        memcpy(set, data, (size_t)(length < (int)sizeof *set ? length : (int)sizeof *set));
}

// A bubble sort over the counted entries that also pushes empty ones to the right. With ids 7 and
// 4 at left 300 and 100 and currentIdx 0, the order becomes 4, 7 and currentIdx becomes 1.
void track_bbox_order(tag_bbox *set)
{
    int num = clamp_num(set->num);
    // The id is noted before sorting, because positions no longer identify the person afterwards.
    int before = valid_index(set->currentIdx) ? set->idx_index[set->currentIdx] : 0;
    for (int i = 0; i < num; ++i) {
        for (int j = 0; j + 1 < num - i; ++j) {
            bool both = set->idx_index[j] != 0 && set->idx_index[j + 1] != 0;
            if ((both && set->rect[j].left > set->rect[j + 1].left) || empty_entry(*set, j)) {
                // The four arrays are parallel: an entry must move in all of them, or a head or
                // face would end up with another person's box.
                std::swap(set->idx_index[j], set->idx_index[j + 1]);
                std::swap(set->rect[j], set->rect[j + 1]);
                std::swap(set->head_rect[j], set->head_rect[j + 1]);
                std::swap(set->face_rect[j], set->face_rect[j + 1]);
            }
        }
    }
    // Searches all ten entries without stopping, so the last one with that id wins. An index out
    // of range stays as it came.
    if (valid_index(set->currentIdx))
        for (int i = 0; i < 10; ++i)
            if (set->idx_index[i] == before)
                set->currentIdx = i;
}

int box_data_write_sh_mem(const tag_bbox *set)
{
    // Mapped with the first set; after a failure the next set tries again.
    if (!g_sh_mem) {
        g_sh_mem = (tag_bbox_sh_mem *)map_file(BOX_SH_MEM_PATH, sizeof(tag_bbox_sh_mem), true);
        if (!g_sh_mem)
            return -1;
        // Starts both handshake flags at 0, without which the check below would refuse to write.
        memset((void *)g_sh_mem, 0, sizeof *g_sh_mem);
    }
    // Volatile, so each look at the flags reads the memory again; another process may change them
    // during the wait.
    volatile tag_bbox_sh_mem *shm = g_sh_mem;
    // Gives a reader at most 10 * 50 ms = 500 ms to finish.
    for (int i = 0; i < 10 && shm->read == 1; ++i)
        usleep(50 * 1000);
    bool logged = krv_exists(TRACK_FLAG_PATH);
    if (logged)
        log_set("111", *set);
    g_published = *set;
    track_bbox_order(&g_published);
    if (logged)
        log_set("222", g_published);
    // A reader still busy costs this set its publication only; the caller goes on with the target
    // handling.
    if (shm->write != 0 || shm->read != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "box_data write share mem failed!!!\n");
        return -1;
    }
    // Write stays 1 for as long as the copy lasts, telling readers that the data is not complete.
    shm->write = 1;
    memcpy((void *)&g_sh_mem->box_data, &g_published, sizeof g_published);
    shm->box_status = g_box_status;
    shm->write = 0;
    return 0;
}

int draw_track_target_box(const tag_bbox *set)
{
    if (get_track_debug_mode() == 3)
        return -1;
    if (!valid_index(set->currentIdx))
        return -1;
    tag_rect r = track_rect_clamped(set->rect[set->currentIdx]);
    int x = abs(r.left) * 6;
    // Small movements are not redrawn: after a box at 600, left 103 gives 618 and is skipped,
    // while 104 gives 624 and is drawn. Only the left edge is compared, so a purely vertical move
    // draws nothing.
    if (abs(x - g_last_drawn_x) <= 18)
        return -1;
    // Comes before the state check, so a box that has moved disappears even when tracking is off
    // and no new one follows.
    track_box_mask_clear();
    int state = get_track_on_flag();
    if (state == 0 || state == 3)
        return -1;
    if (r.left < 0)
        r.left = 0;
    if (r.top < 0)
        r.top = 0;
    track_box_t box{};
    box.x = r.left * 6;
    box.y = r.top * 6;
    box.w = (r.right - r.left) * 6;
    box.h = (r.bottom - r.top) * 6;
    // Cuts the box at the right edge: left 600 and right 700 give x 3600 and width 600, which is
    // reduced to 239.
    if ((uint32_t)(box.x + box.w) > 3839)
        box.w = 3839 - box.x;
    if (box.y + box.h > 2159)
        box.h = 2159 - box.y;
    if (box.x + box.w > 3840 || box.y + box.h > 2160)
        return -1;
    box.kind = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "target box x %d y %d w %d h %d\n", box.x, box.y, box.w, box.h);
    track_box_mask_draw(&box);
    // Changed only after a real draw, so skipped sets add up until the distance is large enough.
    g_last_drawn_x = box.x;
    return 0;
}

void proc_box_data(void)
{
    tag_bbox set;
    {
        std::lock_guard<std::mutex> hold(g_set_lock);
        // Worked on as a copy, so the lock is not held while drawing, sending or writing files.
        set = g_received;
    }
    int num = clamp_num(set.num);
    if (num == 0) {
        track_box_mask_clear();
        g_person_num = 0;
        g_multi_box_active = 0;
    } else {
        g_person_num = num;
        // The timer runs only while the flag is 1, so a later choice starts with a full period.
        if (g_person_track_flag != 1)
            timer_stop();
        // A choice is shown while the person flag is set, or for the 38 sets (counter 0 to 37)
        // after a switch.
        if (g_person_track_flag || (g_switch_display_flag == 1 && g_display_counter <= 37)) {
            if (num == 1) {
                if (get_track_debug_mode() != 2)
                    track_box_mask_clear();
                // With one person there is nothing to choose: the target is locked at once, and
                // this set does not update the track info file.
                track_lock_single_target();
                set_single_target_flag(1);
                return;
            }
            if (g_person_track_flag == 1) {
                if (!g_timer_active) {
                    g_timer_active = true;
                    g_timer_start = std::chrono::steady_clock::now();
                }
                // Flag 2 restarts the period once; moving on to 3 keeps the following sets from
                // restarting it again.
                if (g_switch_display_flag == 2) {
                    g_timer_start = std::chrono::steady_clock::now();
                    set_switch_display_flag(3);
                }
                // Whole seconds are compared, so 5.9 still counts as 5 and the choice is confirmed
                // by the first set at 6 seconds or later.
                if (timer_seconds() > 5) {
                    timer_stop();
                    set_person_track_flag(0);
                    send_udp_to_local_port(kLockNotice, sizeof kLockNotice, TRACK_NOTICE_PORT);
                    KRV_SYSLOG(LOG_INFO, LOG_TAG, "time's up,confirm target now!!!!!!!!!\n");
                }
            }
            // The first two sets after a switch are counted but not drawn.
            if (!(g_switch_display_flag == 1 && (g_display_counter == 0 || g_display_counter == 1)))
                draw_track_target_box(&set);
            // In track mode 4 this call also sends the lock notice and clears the person and
            // switch flags, so the counter test below then no longer applies.
            set_single_target_flag(0);
            g_person_num = num;
            g_multi_box_active = 1;
            if (g_switch_display_flag == 1 && ++g_display_counter >= 38) {
                set_switch_display_flag(0);
                g_display_counter = 0;
            }
        } else if (g_multi_box_active) {
            // Debug mode 2 keeps its mask here, because track_box_receive draws the target itself
            // right after this function.
            if (get_track_debug_mode() != 2)
                track_box_mask_clear();
            g_multi_box_active = 0;
            return;
        }
    }
    track_info_t info{};
    info.state = get_track_on_flag();
    if (valid_index(set.currentIdx)) {
        const tag_rect r = track_rect_clamped(set.rect[set.currentIdx]);
        info.left = r.left * 6;
        info.top = r.top * 6;
        info.right = r.right * 6;
        info.bottom = r.bottom * 6;
    }
    // Also covers an index out of range, for which the edges were never filled in. State 0 then
    // reports no target even though tracking is on.
    if (info.left == 0 && info.right == 0) {
        info.state = 0;
        track_box_mask_clear();
    }
    write_track_info(info);
}

void track_box_receive(const tag_bbox *set)
{
    {
        std::lock_guard<std::mutex> hold(g_set_lock);
        // Stored first, because proc_box_data reads g_received and not the argument. The lock is
        // released before publishing, which may wait half a second.
        g_received = *set;
    }
    box_data_write_sh_mem(set);
    proc_box_data();
    int debug = get_track_debug_mode();
    if (debug == 2) {
        draw_track_target_box(set);
        g_mask_drawn = 1;
    } else if (debug == 3) {
        if (g_mask_drawn) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "clear mask\n");
            track_box_mask_clear();
            g_mask_drawn = 0;
        }
    } else if (!g_multi_box_active) {
        track_box_mask_clear();
        g_mask_drawn = 0;
    }
}

namespace {

// How long the settled receiver sleeps at most before it passes again.
const int kSettledLookMs = 1000;

void *track_demo(void *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "entry\n");
    pthread_setname_np(pthread_self(), "track_demo");
    pthread_detach(pthread_self());
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Create Socket Failed:%s\n", strerror(errno));
        return nullptr;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Reusing ADDR failed\n");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(TRACK_BOX_PORT);
    // Bound to the loopback address, so only programs on the device itself can deliver sets.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (const sockaddr *)&a, sizeof a) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Server Bind Failed:%s\n", strerror(errno));
        close(fd);
        return nullptr;
    }
    track_box_mask_init();
    g_last_drawn_x = 0;
    if (!g_track_info)
        g_track_info = (track_info_t *)map_file(TRACK_INFO_PATH, sizeof(track_info_t), false);
    zoom_angle_init();
    zoom_angle_init_vertical();
    int i = 0, j = 0;
    bool pushed = false;
    bool set_waiting = false; // a settled sleep ended with a set to read
    uint8_t buffer[4096];
    for (;;) {
        // After ten passes without a set, about 0.8 s at 80 ms each, the state is written with an
        // empty box, so the last target's position does not linger in the file.
        if (++i >= 10 && !pushed) {
            track_info_t info{};
            info.state = get_track_on_flag();
            write_track_info(info);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "track status:%d\n", info.state);
            pushed = true;
        }
        int state = get_track_on_flag();
        // While tracking was never started or is off, the clear is repeated on the first six
        // passes of each quiet stretch.
        if (j <= 5 && (state == 0 || state == 3)) {
            track_box_mask_clear();
            ++j;
        }
        int mode = get_track_mode();
        // In these two modes nothing is read: sets wait in the socket until the mode changes, and
        // the pause keeps the loop from spinning.
        if (mode == 5 || mode == 9) {
            if (g_mask_drawn == 1) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "clear mask\n");
                track_box_mask_clear();
                ++j;
                g_mask_drawn = 0;
            }
            usleep(50 * 1000);
            continue;
        }
        // Once the state is pushed and the mask cleared its six times (and no box drawn is
        // left to clear), further passes without a set change nothing: the thread then sleeps
        // until a set comes and starts its pass again from the top, where the mode is looked
        // at before the set is read. Until then it waits the pass's 80 ms.
        bool settled = pushed && j > 5 && g_mask_drawn == 0 && !set_waiting;
        // Valid for one pass only: that pass is not settled, so it goes on to read the waiting
        // set.
        set_waiting = false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, settled ? kSettledLookMs : 80);
        if (ready < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "select fail!\n");
            continue;
        }
        if (ready == 0)
            continue;
        if (settled) {
            set_waiting = true; // read in the next pass, after its look at the mode
            continue;
        }
        // Poll can announce a datagram that is then discarded, and a blocking read would hold up
        // the loop.
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "Receive Data Failed:%s\n", strerror(errno));
            continue;
        }
        if (n < 2)
            continue;
        // A set begins a new round: the next silence writes the state and clears the mask again.
        i = 0;
        j = 0;
        pushed = false;
        tag_bbox set;
        track_bbox_from_datagram(&set, buffer, (int)n);
        track_box_receive(&set);
    }
    return nullptr;
}

} // namespace

int track_message_main_start(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter track_message_pid:%d\n", g_thread_started ? 1 : -1);
    // The exchange lets one caller through even if two start at once; a failed creation below
    // gives the slot back.
    if (g_thread_started.exchange(true)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "track message pthread already created!\n");
        return -1;
    }
    if (pthread_create(&g_thread, nullptr, track_demo, nullptr) != 0) {
        g_thread_started = false;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "track message thread failed!\n");
        return -1;
    }
    usleep(10 * 1000);
    return 0;
}

int web_mouse_select_track_target(float px, float py)
{
    if (track_area_get(get_track_area()->track) != 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "area.track != 1, return -1\n");
        return -1;
    }
    tag_bbox set = get_track_bbox_data();
    if (set.num == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "lost target, num: %d\n", set.num);
        return -1;
    }
    // Percentages become positions on the 640 x 360 grid, rounded to the nearest: 12.3 % across is
    // 78.72 and becomes 79.
    int x = (int)(px * 640 * 0.01 + 0.5), y = (int)(py * 360 * 0.01 + 0.5);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### x,y: %d%%, %d%%, (%d,%d)\n", (int)px, (int)py, x, y);
    int chosen = -1;
    for (int i = 0; i < 10; ++i) {
        const tag_rect &r = set.rect[i];
        // An unused entry would otherwise match a click on the top left corner.
        if (r.left == 0 && r.right == 0 && r.top == 0 && r.bottom == 0) {
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "Invalid data, index: %d, continue\n", i);
            continue;
        }
        // Edges count as inside, and where boxes overlap the first entry in the tracker's order is
        // chosen.
        if (r.left <= x && x <= r.right && r.top <= y && y <= r.bottom) {
            chosen = i;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "selected: %d, index: %d, xy:(%d,%d), xy2:(%d,%d)\n", i,
                       set.idx_index[i], r.left, r.top, r.right, r.bottom);
            break;
        }
    }
    // A click that hits nobody is not an error: 0 is returned and the target stays.
    if (chosen < 0)
        return 0;
    // The click settles an open choice, so the timer must not confirm another target later.
    if (g_person_track_flag == 1) {
        send_udp_to_local_port(kLockNotice, sizeof kLockNotice, TRACK_NOTICE_PORT);
        set_person_track_flag(0);
    }
    char line[64];
    snprintf(line, sizeof line, "tracking.track_id = \"%d\"", set.idx_index[chosen]);
    update_conf_2(TRACK_CONF_PATH, "tracking.track_id =", line);
    send_conf_to_AI();
    // The id is set for about a second and then replaced by -1, so it does not stay in the
    // configuration. The caller is held up for that second.
    krv_delay_s(1);
    update_conf_2(TRACK_CONF_PATH, "tracking.track_id =", "tracking.track_id = \"-1\"");
    send_conf_to_AI();
    set_box_status(0);
    return 0;
}

tag_bbox get_track_bbox_data(void)
{
    std::lock_guard<std::mutex> hold(g_set_lock);
    return g_received;
}

int get_person_num(void) { return g_person_num; }

void set_person_track_flag(int v)
{
    g_person_track_flag = v;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "person_track_flag = %d\n", v);
}
int get_person_track_flag(void) { return g_person_track_flag; }
void set_track_mode(int v)
{
    g_track_mode_flag = v;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "track_mode_flag = %d\n", v);
}
int get_track_mode_flag(void) { return g_track_mode_flag; }
void set_switch_display_flag(int v)
{
    g_switch_display_flag = v;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "switch_display_flag = %d\n", v);
}
int get_switch_display_flag(void) { return g_switch_display_flag; }
int get_track_debug_mode(void) { return track_area_get(get_track_area()->debug_mode); }
int get_track_mode(void) { return track_area_get(get_track_area()->track_mode); }

void set_single_target_flag(int v)
{
    g_single_target_flag = v;
    // More than a setter: in track mode 4 a 0 also ends the choice, clearing both display flags
    // and raising the target select flag.
    if (v == 0 && g_track_mode_flag == 4) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "val:%d\n", 4);
        send_udp_to_local_port(kLockNotice, sizeof kLockNotice, TRACK_NOTICE_PORT);
        g_person_track_flag = 0;
        g_switch_display_flag = 0;
        set_target_select_flag(1);
    }
}
int get_single_target_flag(void) { return g_single_target_flag; }

// In track mode 5 the status is forced to 0. Readers see a new value only with the next published
// set.
void set_box_status(int v) { g_box_status = get_track_mode() == 5 ? 0 : v; }

void set_audio_track_en(int on)
{
    g_audio_track_en = on;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_audioinput=%d\n", g_media_config.gConfig_audioinput);
    if (on == 1) {
        if (krv_exists(LOOKBACK_FLAG_PATH))
            unlink(krv_cpath(LOOKBACK_FLAG_PATH));
        // Input and format are set before the restart, and the volume after it. Switching off
        // takes all three from the configuration again.
        set_audio_linein(0);
        set_audio_aeformat(37);
        KRV_AUDIO_RESTART();
        krv_volume_cset("numid=34", "49", 0);
    } else {
        if (!krv_exists(LOOKBACK_FLAG_PATH))
            krv_file_write_whole(LOOKBACK_FLAG_PATH, "");
        set_audio_linein(get_config_audioinput());
        set_audio_aeformat(get_config_aeformat());
        KRV_AUDIO_RESTART();
        krv_volume_cset("numid=34", g_media_config.gConfig_audio_value, 0);
    }
}

int get_audio_track_en(void) { return g_audio_track_en; }
void seam_set_audio_track_en(int on) { g_audio_track_en = on; }
void set_people_track_flag(int flag) { g_people_track_flag = flag; }
int get_people_track_flag(void) { return g_people_track_flag; }

void track_box_test_reset(void)
{
    std::lock_guard<std::mutex> hold(g_set_lock);
    memset(&g_received, 0, sizeof g_received);
    memset(&g_published, 0, sizeof g_published);
    g_person_num = 0;
    g_person_track_flag = 0;
    g_track_mode_flag = 0;
    g_switch_display_flag = 0;
    g_single_target_flag = 0;
    g_multi_box_active = 0;
    g_display_counter = 0;
    g_timer_active = false;
    g_mask_drawn = 0;
    g_last_drawn_x = 0;
    g_box_status = 0;
    // Without the mapping, the next set maps the file anew and zeroes it, which also resets the
    // handshake flags.
    if (g_sh_mem) {
        munmap(g_sh_mem, sizeof *g_sh_mem);
        g_sh_mem = nullptr;
    }
}
