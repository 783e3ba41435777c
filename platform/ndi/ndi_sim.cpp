// The NDI library stand-in: every call the camera makes is journaled as one JSON line in
// sim/ndi/journal.jsonl; what receivers and other sources do comes from files a test writes
// (see ndi_lib.h). It also checks the library's contract with the sender: the blocks of an
// asynchronous video send stay unchanged until the next send releases them.
#include "ndi_lib.h"

#include "krv_path.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The state of one sender, owned by the caller from NDIlib_send_create_v2 to NDIlib_send_destroy.
// `pending` keeps the caller's pointers and no copy of the bytes, so that memory must stay
// readable until the next video send or the destroy has checked it.
struct ndi_sim_send {
    std::string name;
    // The blocks of the last asynchronous send and their checksum, until the next send.
    std::vector<std::pair<const uint8_t *, int>> pending;
    uint64_t pending_sum = 0;
    // The raw text of the last tally accepted. It starts empty, so the first complete tally file
    // is reported as a change.
    std::string tally_seen;
};

// The state of one finder. NDIlib_find_wait_for_sources stores the file text in `seen` and
// NDIlib_find_get_current_sources parses that copy, so the list shows what the last successful
// wait saw, not what the file holds by now.
struct ndi_sim_find {
    std::string seen;
    std::vector<std::string> texts; // names and URLs of the last answer, in pairs
    // The entries point into the strings of `texts`, so neither vector may change while a caller
    // still uses the list.
    std::vector<NDIlib_source_t> sources;
};

struct ndi_sim_genlock {
    int waits = 0;
};

namespace
{

// Held from opening the journal to closing it, so lines from several threads stay whole.
std::mutex g_journal_mutex;

// Outside simulation there is no folder to keep or read anything in: no receivers, no journal.
std::string sim_path(const std::string &name)
{
    return krv_simulation() ? krv_sim_file("ndi/" + name) : std::string("/nonexistent/ndi/") + name;
}

bool read_text(const std::string &path, std::string &out)
{
    // An empty file counts as read and gives an empty string; `out` keeps its old value only when
    // the file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string json_text(const char *text)
{
    // A bare null keeps a missing string apart from an empty one, which becomes a pair of quotes.
    if (!text)
        return "null";
    std::string out = "\"";
    // The bytes are read as unsigned: as signed values those from 0x80 up would fall below 0x20
    // and be escaped, while UTF-8 text has to pass through unchanged.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        char esc[8];
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += (char)*p;
        } else if (*p < 0x20) {
            snprintf(esc, sizeof esc, "\\u%04x", *p);
            out += esc;
        } else {
            out += (char)*p;
        }
    }
    return out + "\"";
}

// The result carries its own quotes, ready to stand as a JSON value: the bytes 0x0a 0xff give
// "0aff".
std::string hex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return "\"" + out + "\"";
}

std::string fourcc_text(uint32_t code)
{
    if (code == NDIlib_FourCC_audio_type_AAC)
        return "255";
    // The lowest byte is the first character: 0x34363248 holds 0x48, 0x32, 0x36 and 0x34 from the
    // bottom up and reads "H264". A zero byte ends the text early.
    char t[5] = {(char)(code & 0xff), (char)(code >> 8 & 0xff), (char)(code >> 16 & 0xff), (char)(code >> 24), 0};
    return json_text(t);
}

// Appends one line made of `fields`, which must be finished JSON members without the outer braces.
// Closing the file each time flushes the line, so a test can read it as soon as the call has
// returned. When the file cannot be opened the line is dropped and the caller goes on.
void journal(const std::string &fields)
{
    if (!krv_simulation())
        return;
    std::lock_guard<std::mutex> lk(g_journal_mutex);
    // Fails harmlessly when the folder is already there, which is the normal case after the first
    // line.
    mkdir(krv_sim_file("ndi").c_str(), 0755);
    FILE *f = fopen(sim_path("journal.jsonl").c_str(), "a");
    if (!f)
        return;
    fprintf(f, "{%s}\n", fields.c_str());
    fclose(f);
}

// Pairs each block pointer with its size from the parallel array, up to the null pointer that ends
// the list. A missing list or array gives no blocks, and the bytes themselves are not copied.
std::vector<std::pair<const uint8_t *, int>> blocks_of(const NDIlib_frame_scatter_t *scatter)
{
    std::vector<std::pair<const uint8_t *, int>> out;
    if (!scatter || !scatter->p_data_blocks || !scatter->p_data_blocks_size)
        return out;
    for (int i = 0; scatter->p_data_blocks[i] && i < 16; i++)
        out.emplace_back(scatter->p_data_blocks[i], scatter->p_data_blocks_size[i]);
    return out;
}

uint64_t checksum(const std::vector<std::pair<const uint8_t *, int>> &blocks)
{
    // Each byte is XORed in before a multiplication modulo 2^64, so the order of the bytes counts
    // as well as their values. Where one block ends and the next begins does not enter the sum.
    uint64_t h = 1469598103934665603ull;
    for (const auto &b : blocks)
        for (int i = 0; i < b.second; i++)
            h = (h ^ b.first[i]) * 1099511628211ull;
    return h;
}

// The compressed frame of a scatter list: header fields, sizes, the first bytes of the
// frame and the extra data, as JSON members.
std::string packet_fields(const std::vector<std::pair<const uint8_t *, int>> &blocks)
{
    std::ostringstream s;
    s << "\"blocks\":" << blocks.size();
    // Only a first block of exactly the header's size is taken for a header. Otherwise the line
    // ends with a null header and has none of the members below.
    if (blocks.empty() || blocks[0].second != (int)sizeof(NDIlib_compressed_packet_t))
        return s.str() + ",\"header\":null";
    NDIlib_compressed_packet_t h;
    // Copied out because the caller's block need not be aligned for the struct.
    memcpy(&h, blocks[0].first, sizeof h);
    // Block 1 is the frame and block 2 the extra data; a block that is not there counts as 0
    // bytes. Further blocks show only in the count.
    int data = blocks.size() > 1 ? blocks[1].second : 0;
    int extra = blocks.size() > 2 ? blocks[2].second : 0;
    s << ",\"header\":{\"version\":" << h.version << ",\"fourcc\":" << fourcc_text(h.fourCC) << ",\"pts\":" << h.pts
      << ",\"dts\":" << h.dts << ",\"flags\":" << h.flags << ",\"data_size\":" << h.data_size
      << ",\"extra_size\":" << h.extra_data_size << "}";
    s << ",\"size\":" << data << ",\"key\":" << (h.flags & 1);
    // At most 16 bytes of the frame are written, as 32 digits, while the extra data is written
    // whole.
    s << ",\"head\":" << (data > 0 ? hex(blocks[1].first, (size_t)std::min(data, 16)) : "\"\"");
    s << ",\"extra\":" << (extra > 0 ? hex(blocks[2].first, (size_t)extra) : "\"\"");
    // The header must announce the sizes actually sent: with a 5000-byte frame and no third block,
    // data_size has to be 5000 and extra_data_size 0.
    bool consistent = (int)h.data_size == data && (int)h.extra_data_size == extra;
    s << ",\"consistent\":" << (consistent ? "true" : "false");
    return s.str();
}

// The blocks of the previous asynchronous send are released: they must not have changed.
void release_pending(ndi_sim_send *send)
{
    if (send->pending.empty())
        return;
    // Reads the caller's memory again through the saved pointers and compares it with the sum
    // taken at the send.
    if (checksum(send->pending) != send->pending_sum)
        journal("\"call\":\"buffer_modified\"");
    // Once cleared, the same send is not checked a second time.
    send->pending.clear();
}

int read_int(const std::string &name, int fallback)
{
    std::string t;
    // A missing or empty file gives the fallback, but text that does not start with a number gives
    // 0, as atoi does.
    if (!read_text(sim_path(name), t) || t.empty())
        return fallback;
    return atoi(t.c_str());
}

// Runs `probe` until it answers true or the timeout has passed, again each time there may be
// something new: with a `name`, when that file of `dir` is written and closed, created or
// moved in (the journal written into the same folder on every frame wakes nothing); without
// one, when any file of `dir` is written and closed or moved in. Every 10 ms when the folder
// cannot be watched.
template <typename F> bool poll_until(uint32_t timeout_ms, const std::string &dir, const char *name, F probe)
{
    // One fixed deadline for the whole call, on a clock that does not jump with the system time.
    // `probe` runs once even with a timeout of 0. `dir` must end in a slash when a `name` is
    // given, as the two are simply joined.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Non-blocking, so the read loop below ends when the queue is empty instead of hanging past
    // the deadline.
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // With a name the folder reports only files that appear; writes to the named file come from a
    // watch of its own, set in the loop.
    int dir_wd = fd < 0 ? -1
                        : inotify_add_watch(fd, dir.c_str(), *name ? IN_CREATE | IN_MOVED_TO : IN_CLOSE_WRITE | IN_MOVED_TO);
    int file_wd = -1;
    bool got = false, look = true;
    for (;;) {
        // Fails and leaves -1 while the file does not exist, so it is tried again on each pass.
        if (dir_wd >= 0 && *name && file_wd < 0) // before the probe: no write after it goes unseen
            file_wd = inotify_add_watch(fd, (dir + name).c_str(), IN_CLOSE_WRITE);
        if (look && probe()) {
            got = true;
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        if (dir_wd < 0) {
            // `look` stays true on this path, so every pass probes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The cast rounds down, so 0.4 ms left would give 0 and make the loop spin; adding 1 makes
        // poll sleep at least a millisecond.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        pollfd p{fd, POLLIN, 0};
        // From here on only a matching event asks for another probe.
        look = false;
        // On a timeout or an interrupting signal the loop goes back to test the deadline, without
        // probing.
        if (poll(&p, 1, (int)left) <= 0)
            continue;
        alignas(inotify_event) char events[4096];
        ssize_t n;
        // Empties the queue before the next pass, so a burst of events costs one probe.
        while ((n = read(fd, events, sizeof events)) > 0)
            for (char *at = events; at < events + n;) {
                auto *e = reinterpret_cast<inotify_event *>(at);
                if (e->wd == file_wd && (e->mask & IN_IGNORED))
                    file_wd = -1; // the file went away: watched again once it is back
                else if (e->wd == file_wd || (e->mask & IN_Q_OVERFLOW) ||
                         (e->wd == dir_wd && (!*name || (e->len && strcmp(e->name, name) == 0))))
                    look = true;
                // Records vary in length: the name after the fixed part takes e->len bytes,
                // padding included.
                at += sizeof(inotify_event) + e->len;
            }
    }
    if (fd >= 0)
        close(fd);
    return got;
}

// A field of the sources file: a backslash before "n", "t" or another backslash stands for a
// line break, a tab or a backslash, so a test can announce names and URLs holding them.
std::string unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // A backslash that ends the field has nothing to escape and is kept.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        char c = field[++i];
        // Any other escaped character stands for itself, which is also how a double backslash
        // becomes one.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

} // namespace

bool NDIlib_initialize(void)
{
    journal("\"call\":\"initialize\"");
    // The mere presence of the file makes the call fail, whatever it holds. The journal already
    // has its line by then, so a failed start shows there too.
    return access(sim_path("fail_initialize").c_str(), F_OK) != 0;
}

void NDIlib_destroy(void)
{
    journal("\"call\":\"destroy\"");
}

NDIlib_send_instance_t NDIlib_send_create_v2(const NDIlib_send_create_t *create, const char *config)
{
    if (!create)
        return nullptr;
    journal("\"call\":\"send_create\",\"name\":" + json_text(create->p_ndi_name) + ",\"groups\":" +
            json_text(create->p_groups) + ",\"clock_video\":" + (create->clock_video ? "true" : "false") +
            ",\"clock_audio\":" + (create->clock_audio ? "true" : "false") + ",\"config\":" + json_text(config));
    auto *s = new ndi_sim_send;
    s->name = create->p_ndi_name ? create->p_ndi_name : "";
    return s;
}

void NDIlib_send_destroy(NDIlib_send_instance_t send)
{
    if (!send)
        return;
    // Done before the destroy is journaled, so a changed buffer is reported ahead of it.
    release_pending(send);
    journal("\"call\":\"send_destroy\"");
    delete send;
}

void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t send, const NDIlib_metadata_frame_t *metadata)
{
    if (!send || !metadata)
        return;
    journal("\"call\":\"connection_metadata\",\"text\":" + json_text(metadata->p_data));
}

void NDIlib_send_set_failover(NDIlib_send_instance_t send, const NDIlib_source_t *source)
{
    if (!send)
        return;
    if (!source)
        journal("\"call\":\"failover\",\"name\":null,\"url\":null");
    else
        journal("\"call\":\"failover\",\"name\":" + json_text(source->p_ndi_name) + ",\"url\":" +
                json_text(source->p_url_address));
}

bool NDIlib_send_set_tally(NDIlib_send_instance_t send, const NDIlib_tally_t *tally)
{
    if (!send || !tally)
        return false;
    journal(std::string("\"call\":\"set_tally\",\"program\":") + (tally->on_program ? "true" : "false") +
            ",\"preview\":" + (tally->on_preview ? "true" : "false"));
    return true;
}

// Waits for a tally that differs from the last one this sender reported. `tally` is written only
// when the result is true; a null `tally` still uses up the change, which is then not journaled.
bool NDIlib_send_get_tally(NDIlib_send_instance_t send, NDIlib_tally_t *tally, uint32_t timeout_ms)
{
    if (!send)
        return false;
    std::string now;
    int program = 0, preview = 0;
    // A file caught between truncation and write reads short; only a whole "program preview"
    // pair counts as a new tally, as receivers never report a torn state.
    bool changed = poll_until(timeout_ms, sim_path(""), "tally", [&] {
        // The raw text is compared, so writing the same tally again is no change, while "1 0"
        // after "0 0" is.
        if (!read_text(sim_path("tally"), now) || now == send->tally_seen ||
            sscanf(now.c_str(), "%d %d", &program, &preview) != 2)
            return false;
        send->tally_seen = now;
        return true;
    });
    if (changed && tally) {
        tally->on_program = program != 0;
        tally->on_preview = preview != 0;
        journal(std::string("\"call\":\"tally_read\",\"program\":") + (program ? "true" : "false") +
                ",\"preview\":" + (preview ? "true" : "false"));
    }
    return changed;
}

int NDIlib_send_get_no_connections(NDIlib_send_instance_t send, uint32_t)
{
    // Answers at once from the file; the timeout is ignored.
    return send ? read_int("connections", 0) : 0;
}

bool NDIlib_send_is_keyframe_required(NDIlib_send_instance_t send, const NDIlib_video_frame_v2_t *frame)
{
    if (!send || !frame)
        return false;
    std::string wanted;
    if (!read_text(sim_path("keyframe_required"), wanted))
        return false;
    char code[5] = {(char)(frame->FourCC & 0xff), (char)(frame->FourCC >> 8 & 0xff),
                    (char)(frame->FourCC >> 16 & 0xff), (char)(frame->FourCC >> 24), 0};
    std::istringstream words(wanted);
    std::string w;
    // The file lists codes separated by white space, so "H264 HEVC" answers true for both. It is
    // not used up: the answer stays true until the test changes the file.
    while (words >> w)
        if (w == code)
            return true;
    return false;
}

void NDIlib_send_send_video_scatter_async(NDIlib_send_instance_t send, const NDIlib_video_frame_v2_t *frame,
                                          const NDIlib_frame_scatter_t *scatter)
{
    if (!send)
        return;
    // Comes before the test for a null frame, so a call without a frame serves as a flush: it
    // releases the previous blocks and sends nothing.
    release_pending(send);
    if (!frame)
        return;
    auto blocks = blocks_of(scatter);
    std::ostringstream s;
    s << "\"call\":\"video\",\"fourcc\":" << fourcc_text(frame->FourCC) << ",\"xres\":" << frame->xres
      << ",\"yres\":" << frame->yres << ",\"rate\":\"" << frame->frame_rate_N << "/" << frame->frame_rate_D
      << "\",\"aspect\":" << frame->picture_aspect_ratio << ",\"progressive\":"
      << (frame->frame_format_type == NDIlib_frame_format_type_progressive ? "true" : "false") << ","
      << packet_fields(blocks);
    journal(s.str());
    send->pending = blocks;
    // Taken before returning to the caller, so any later write to the blocks that is still there
    // at the next send changes the sum.
    send->pending_sum = checksum(blocks);
}

// Nothing stays pending here: the blocks are read only during the call, and the caller may reuse
// them on return.
void NDIlib_send_send_audio_scatter(NDIlib_send_instance_t send, const NDIlib_audio_frame_v3_t *frame,
                                    const NDIlib_frame_scatter_t *scatter)
{
    if (!send || !frame)
        return;
    std::ostringstream s;
    s << "\"call\":\"audio\",\"fourcc\":" << fourcc_text(frame->FourCC) << ",\"sample_rate\":" << frame->sample_rate
      << ",\"channels\":" << frame->no_channels << ",\"samples\":" << frame->no_samples << ","
      << packet_fields(blocks_of(scatter));
    journal(s.str());
}

NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t send, NDIlib_metadata_frame_t *metadata,
                                        uint32_t timeout_ms)
{
    if (!send || !metadata)
        return NDIlib_frame_type_none;
    std::string text;
    if (krv_simulation() && timeout_ms > 0) {
        // The receivers' folder is watched while the capture waits; without it the wait
        // would look every 10 ms.
        mkdir(krv_sim_file("ndi").c_str(), 0755);
        mkdir(sim_path("metadata").c_str(), 0755);
    }
    // An empty name makes any file closed after writing, or moved in, wake the wait.
    bool got = poll_until(timeout_ms, sim_path("metadata"), "", [&] {
        std::string dir = sim_path("metadata");
        DIR *d = opendir(dir.c_str());
        if (!d)
            return false;
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
        // readdir gives no fixed order, so the names decide. They compare as text: "10" comes
        // before "2".
        std::sort(names.begin(), names.end());
        for (const auto &n : names) {
            std::string path = dir + "/" + n;
            // A message is delivered only once its file is removed, so the next capture cannot
            // return it again.
            if (read_text(path, text) && unlink(path.c_str()) == 0)
                return true;
        }
        return false;
    });
    if (!got)
        return NDIlib_frame_type_none;
    // Allocated with malloc because NDIlib_send_free_metadata gives it back with free.
    char *copy = (char *)malloc(text.size() + 1);
    if (!copy)
        return NDIlib_frame_type_none;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    metadata->length = (int)text.size();
    metadata->timecode = 0;
    metadata->p_data = copy;
    return NDIlib_frame_type_metadata;
}

void NDIlib_send_free_metadata(NDIlib_send_instance_t, const NDIlib_metadata_frame_t *metadata)
{
    if (metadata)
        free(metadata->p_data);
}

NDIlib_genlock_instance_t NDIlib_genlock_create(const NDIlib_source_t *, const char *config)
{
    // Only the configuration is recorded; the source given at creation is ignored.
    journal("\"call\":\"genlock_create\",\"config\":" + json_text(config));
    return new ndi_sim_genlock;
}

void NDIlib_genlock_connect(NDIlib_genlock_instance_t genlock, const NDIlib_source_t *source)
{
    if (!genlock)
        return;
    if (!source)
        journal("\"call\":\"genlock_connect\",\"name\":null,\"url\":null");
    else
        journal("\"call\":\"genlock_connect\",\"name\":" + json_text(source->p_ndi_name) + ",\"url\":" +
                json_text(source->p_url_address));
}

bool NDIlib_genlock_wait_video(NDIlib_genlock_instance_t genlock, const NDIlib_video_frame_v2_t *)
{
    // Returns at once instead of waiting for a frame, so it does not pace the caller's loop. Any
    // instance that is not null counts as locked.
    if (genlock)
        genlock->waits++;
    return genlock != nullptr;
}

bool NDIlib_genlock_wait_audio(NDIlib_genlock_instance_t genlock, const NDIlib_audio_frame_v3_t *)
{
    if (genlock)
        genlock->waits++;
    return genlock != nullptr;
}

void NDIlib_genlock_destroy(NDIlib_genlock_instance_t genlock)
{
    if (!genlock)
        return;
    journal("\"call\":\"genlock_destroy\"");
    delete genlock;
}

NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t *create)
{
    // Tested before the journal is written, so a refused finder leaves no line, unlike a failed
    // NDIlib_initialize.
    if (access(sim_path("fail_find").c_str(), F_OK) == 0)
        return nullptr;
    journal(std::string("\"call\":\"find_create\",\"show_local\":") +
            (create && create->show_local_sources ? "true" : "false") + ",\"groups\":" +
            json_text(create ? create->p_groups : nullptr) + ",\"extra_ips\":" +
            json_text(create ? create->p_extra_ips : nullptr));
    return new ndi_sim_find;
}

bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t find, uint32_t timeout_ms)
{
    if (!find)
        return false;
    return poll_until(timeout_ms, sim_path(""), "sources", [&] {
        std::string now;
        // Deleting the file is no change and the old list stays; emptying it after it held text is
        // one and gives an empty list.
        if (!read_text(sim_path("sources"), now) || now == find->seen)
            return false;
        find->seen = now;
        return true;
    });
}

const NDIlib_source_t *NDIlib_find_get_current_sources(NDIlib_find_instance_t find, uint32_t *count)
{
    if (count)
        *count = 0;
    if (!find)
        return nullptr;
    // Ends the life of the list and strings handed out by the previous call.
    find->texts.clear();
    find->sources.clear();
    std::istringstream lines(find->seen);
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        // The line is split at its first real tab before unescaping, so an escaped tab stays part
        // of the name. Without a tab the whole line is the name and the URL is empty.
        find->texts.push_back(unescape(line.substr(0, tab)));
        find->texts.push_back(tab == std::string::npos ? "" : unescape(line.substr(tab + 1)));
    }
    // A second pass, because a growing `texts` moves its strings and would leave pointers taken
    // earlier dangling.
    for (size_t i = 0; i + 1 < find->texts.size(); i += 2)
        find->sources.push_back({find->texts[i].c_str(), find->texts[i + 1].c_str()});
    if (count)
        *count = (uint32_t)find->sources.size();
    return find->sources.data();
}

void NDIlib_find_destroy(NDIlib_find_instance_t find)
{
    if (!find)
        return;
    journal("\"call\":\"find_destroy\"");
    delete find;
}
