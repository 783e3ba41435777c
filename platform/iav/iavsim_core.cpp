// The simulated video driver's core: the request table, the journal, fault injection and
// the dispatch that iav_ioctl() calls in simulation.
#include "iavsim_internal.h"
#include "iavsim_phys.h"
#include "iavsim_transcode.h"
#include "iav_record_size.h"

#include "krv_path.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

namespace iavsim {

namespace {

struct request_entry {
    std::string name;
    iavsim_handler handler = nullptr;
    iavsim_describer describe = nullptr;
    bool quiet = false;
    iavsim_quiet_fn quiet_fn = nullptr;
    bool unlocked = false;
    unsigned long count = 0;
};

struct fault {
    int error = 0;
    int count = 0;
    int skip = 0;
};

// Enough for several bring-ups (one journals about 1,500 requests); older entries are dropped
// first. A running camera's image loops journal about 180 requests a minute, so the journal
// must fill soon and stay small (about 1.5 MB at this size).
const size_t kJournalLimit = 8192;

std::recursive_mutex g_lock;
driver g_driver;
std::unordered_map<unsigned long, request_entry> g_table;
std::unordered_map<unsigned long, fault> g_faults;
std::deque<iavsim_entry> g_journal;
FILE *g_log = nullptr;
std::string g_log_path;
bool g_ready = false;

// With the lock held: the built-in requests on first use, and a driver in its load state.
void ensure_ready()
{
    if (g_ready)
        return;
    g_ready = true;
    register_encode_requests();
    register_stream_requests();
    register_misc_requests();
    register_vin_requests();
    register_vout_requests();
    register_vproc_requests();
    register_frame_requests();
    register_osd_requests();
    register_decode_requests();
    register_rawenc_requests();
    reset_streams(g_driver);
    reset_resource(g_driver);
    reset_io(g_driver);
}

// One line per request in $KRV_ROOT/sim/iav.log; the file follows the device root.
void log_line(const iavsim_entry &e)
{
    std::string path = krv_sim_file("iav.log");
    if (path != g_log_path) {
        if (g_log)
            fclose(g_log);
        g_log = path.empty() ? nullptr : fopen(path.c_str(), "a");
        g_log_path = path;
    }
    if (!g_log)
        return;
    if (e.result == 0)
        fprintf(g_log, "%s -> 0\n", e.text.c_str());
    else
        fprintf(g_log, "%s -> %s\n", e.text.c_str(), strerrorname_np(e.error));
    fflush(g_log);
}

void journal(iavsim_entry e)
{
    log_line(e);
    if (g_journal.size() >= kJournalLimit)
        g_journal.pop_front();
    g_journal.push_back(std::move(e));
}

// 0, or the errno an injected fault gives this request.
int take_fault(unsigned long request)
{
    auto it = g_faults.find(request);
    if (it == g_faults.end())
        return 0;
    fault &f = it->second;
    if (f.skip > 0) {
        f.skip--;
        return 0;
    }
    int error = f.error;
    if (--f.count <= 0)
        g_faults.erase(it);
    return error;
}

// A whole-program run injects one failure of a request by creating the file
// $KRV_ROOT/sim/iav_fail_once.<NAME>: the next such request fails with EIO and the file goes.
int take_file_fault(const char *name)
{
    std::string path = krv_sim_file(std::string("iav_fail_once.") + name);
    if (path.empty() || unlink(path.c_str()) != 0)
        return 0;
    return EIO;
}

} // namespace

driver &drv()
{
    return g_driver;
}

std::string fmt(const char *f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The request itself: 0, or -1 with errno. A request registered as unlocked runs its
// handler without the driver lock (it may wait; it takes the lock itself where it needs it).
int dispatch(unsigned long request, uintptr_t arg, size_t size)
{
    std::unique_lock<std::recursive_mutex> lk(g_lock);
    ensure_ready();
    auto it = g_table.find(request);
    int error;
    if (it == g_table.end()) {
        std::string name = fmt("IAV_IOC_0x%08lx", request);
        journal(iavsim_entry{request, name, name, -1, ENOTTY});
        error = ENOTTY;
    } else {
        request_entry &r = it->second;
        r.count++;
        // A record of another size than the interface's: the driver would read or write
        // past it, or leave part of it; refused before the handler sees it.
        size_t want = iav_record_size(request);
        if (size != 0 && want != 0 && size != want) {
            std::string text = r.name + fmt(" record of %zu bytes, not %zu", size, want);
            journal(iavsim_entry{request, r.name, text, -1, EINVAL});
            errno = EINVAL;
            return -1;
        }
        // What tells the request apart is taken before the handler changes the record.
        bool silent = r.quiet_fn && r.quiet_fn(arg);
        // The journal entry is built only for a request that is journalled: the quiet ones
        // come by the million (the mode enumeration), and two string copies each cost seconds
        // in an instrumented build.
        std::string described;
        if (!silent && r.describe)
            described = r.describe(arg);
        bool quiet_on_success = r.quiet;
        error = take_fault(request);
        if (error == 0 && request == IAV_IOC_START_ENCODE)
            error = take_file_fault("START_ENCODE");
        if (error == 0 && request == IAV_IOC_STOP_ENCODE)
            error = take_file_fault("STOP_ENCODE");
        if (error == 0) {
            if (r.unlocked) {
                iavsim_handler handler = r.handler;
                lk.unlock();
                error = handler(arg);
                lk.lock();
            } else {
                error = r.handler(arg);
            }
        }
        if (!silent && !(quiet_on_success && error == 0))
            journal(iavsim_entry{request, r.name, r.name + described, error ? -1 : 0, error});
    }
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace iavsim

using namespace iavsim;

void iavsim_register(unsigned long request, const char *name, iavsim_handler handler, iavsim_describer describe,
                     bool quiet)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    request_entry &r = g_table[request];
    r.name = name;
    r.handler = handler;
    r.describe = describe;
    r.quiet = quiet;
}

void iavsim_set_quiet(unsigned long request, iavsim_quiet_fn quiet)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    g_table[request].quiet_fn = quiet;
}

void iavsim_set_unlocked(unsigned long request)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    g_table[request].unlocked = true;
}

unsigned long iavsim_request_count(unsigned long request)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    auto it = g_table.find(request);
    return it == g_table.end() ? 0 : it->second.count;
}

void iavsim_reset(void)
{
    // The encoder threads end first: they take the driver lock themselves.
    media_reset();
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    ensure_ready();
    g_driver.state = IAV_STATE_INIT;
    decode_reset();
    rawenc_reset();
    phys_reset();
    osd_reset();
    reset_streams(g_driver);
    reset_resource(g_driver);
    reset_io(g_driver);
    g_driver.vin_fps.clear();
    g_driver.vcap = iav_vcap_cfg{};
    g_driver.custom.clear();
    g_driver.hooks = iavsim_hooks{};
    g_faults.clear();
    g_journal.clear();
    for (auto &r : g_table)
        r.second.count = 0;
}

std::vector<iavsim_entry> iavsim_journal(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    return std::vector<iavsim_entry>(g_journal.begin(), g_journal.end());
}

std::vector<std::string> iavsim_journal_texts(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    std::vector<std::string> t;
    for (const iavsim_entry &e : g_journal)
        t.push_back(e.text);
    return t;
}

void iavsim_journal_clear(void)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    g_journal.clear();
}

void iavsim_fail(unsigned long request, int error, int count, int skip)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    if (count <= 0 || error == 0) {
        g_faults.erase(request);
        return;
    }
    g_faults[request] = fault{error, count, skip};
}

void iavsim_set_hooks(const iavsim_hooks &hooks)
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    ensure_ready();
    g_driver.hooks = hooks;
}

// The inspection calls of iavsim.h take the same lock as the requests.
namespace iavsim {
std::recursive_mutex &driver_lock()
{
    std::lock_guard<std::recursive_mutex> lk(g_lock);
    ensure_ready();
    return g_lock;
}
} // namespace iavsim
