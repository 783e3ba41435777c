/*
 * Implements the operating-system helpers as static functions that callers reach through the table
 * util_common_high_ops at the end. Helpers that open a path themselves pass it through krv_cpath
 * or krv_path first, while their log lines show the path as given. Commands go to
 * util_cmd_run_text, process search and signal checks to the util_proc functions, and line
 * rewrites to util_update_conf_key or util_update_conf_pattern; argument checks and result codes
 * stay here. The functions keep no state of their own between calls.
 */
#include "util_common_high_function.h"

#include "util_common_high_cmd.h"
#include "util_common_high_conf.h"
#include "util_function.h"

#include "krv_log.h"
#include "krv_path.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#define UTIL_MODULE "util_common_high_function"

// The child-exit signal is set to its default while the command runs, so that a process
// that ignores SIGCHLD can still collect the command's status.
static int32_t Func_pox_system(const char *cmd)
{
    struct sigaction dfl{}, old{};
    // A signal disposition belongs to the whole process, so the old one is saved here and put back
    // as soon as the command has ended, whatever its result.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &old);
    int32_t status = util_cmd_run_text(cmd, nullptr);
    sigaction(SIGCHLD, &old, nullptr);
    return status;
}

// Reads up to `count` useful lines, skipping blank ones and those starting with '#'. The array and
// each string are separate heap blocks that pass to the caller, and the array stays allocated even
// when the file cannot be opened.
static int32_t Func_readFileShellCmds_malloc(const char *path, util_strList_t *list, int32_t count)
{
    if (!path || !list || count < 0) {
        DBG_ERR("error: path or list is NULL, count:%d\n", count);
        return -1;
    }
    // Zeroed entries mark unused slots with a null string and length 0. A count of 0 still
    // allocates one entry, so a null result means only that memory ran out.
    list->strList = (util_string_t *)calloc(count ? (size_t)count : 1, sizeof(util_string_t));
    if (!list->strList) {
        DBG_ERR("error: malloc faild!!! buffer:%s, type:%s, count:%d\n", "pbuf->strList", "util_string_t", count);
        return -1;
    }
    // This is the number of slots asked for, not of lines found: with count 40 and three useful
    // lines, entries 3 to 39 stay null.
    list->count = count;
    FILE *fp = fopen(krv_cpath(path), "r");
    if (!fp) {
        DBG_ERR("error: open file failed!!!");
        return -1;
    }
    char *str = (char *)malloc(1024);
    if (!str) {
        DBG_ERR("error: malloc faild!!! buffer:%s, type:%s, count:%d\n", "str", "char", 1024);
        fclose(fp);
        return -1;
    }
    int32_t ret = 0;
    // The index moves only when a line has been stored, so skipped lines use no slot. A line
    // longer than 1023 characters arrives in several pieces, each handled as a line.
    for (int32_t index = 0; index < count && fgets(str, 1024, fp);) {
        if (strlen(str) < 2)
            continue;
        char *line = pUtilFunc->common_base->Func_str_trim(str);
        if (!line || line[0] == '#')
            continue;
        size_t n = strlen(line);
        char *copy = (char *)malloc(n + 1);
        if (!copy) {
            DBG_ERR("error: malloc faild!!! buffer:%s, type:%s, count:%d\n", "pbuf->strList[index].string", "char",
                    (int)n);
            ret = -1;
            break;
        }
        memcpy(copy, line, n + 1);
        list->strList[index].string = copy;
        list->strList[index].len = (int32_t)n;
        ++index;
    }
    free(str);
    fclose(fp);
    return ret;
}

// Asks for the size without opening the file, so read permission on it is not needed. A missing
// file gives 0, just like an empty one.
static int64_t Func_file_statSize(const char *path)
{
    struct stat st{};
    if (!path || stat(krv_cpath(path), &st) != 0)
        return 0;
    return (int64_t)st.st_size;
}

// Finds the size by opening the file and seeking to its end, so an unreadable file gives 0 even
// where Func_file_statSize reports its size.
static int64_t Func_file_size(const char *path)
{
    FILE *fp = path ? fopen(krv_cpath(path), "r") : nullptr;
    if (!fp)
        return 0;
    fseek(fp, 0, SEEK_END);
    int64_t size = (int64_t)ftell(fp);
    fclose(fp);
    return size < 0 ? 0 : size;
}

// "." and ".." are not counted: a directory without other entries is empty.
static int32_t Func_dir_isEmpty(const char *path)
{
    DIR *d = path ? opendir(krv_cpath(path)) : nullptr;
    if (!d)
        return -1;
    int32_t entries = 0;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            ++entries;
    closedir(d);
    // Compare the result with 1: the -1 for a directory that cannot be opened is nonzero as well.
    return entries == 0 ? 1 : 0;
}

// Counts lines from the current position whose first `size` characters equal `str`'s;
// a last line without line feed counts too. With max_num >= 0, a match found when the
// count already equals max_num ends the scan.
static int32_t Func_isTextExistStr(FILE *fp, const char *str, int32_t size, int32_t max_num)
{
    if (!fp || !str) {
        DBG_ERR("fp or str is null");
        return -1;
    }
    // A size of 0 would make strncmp match every line, hence the lower bound; -1 is the one
    // negative max_num and means no limit.
    if (size < 1 || size > 1024 || max_num < -1) {
        DBG_ERR("Range Error: size must [1,1024],and max_num must be equal or greater than  -1");
        return -1;
    }
    char line[1024];
    int32_t count = 0;
    while (fgets(line, sizeof line, fp)) {
        if (strncmp(line, str, (size_t)size) != 0)
            continue;
        // With max_num 2 the third match ends the scan and 2 is returned; the stream is then left
        // just after that third line.
        if (max_num != -1 && count == max_num)
            break;
        ++count;
    }
    return count;
}

// Returns the number of matching lines, not a yes or no; -1 stands for a file that cannot be
// opened or a refused size or text.
static int32_t Func_isTextExistStr_file(const char *path, const char *str, int32_t size)
{
    FILE *fp = path ? fopen(krv_cpath(path), "r") : nullptr;
    if (!fp)
        return -1;
    int32_t count = Func_isTextExistStr(fp, str, size, -1);
    fclose(fp);
    return count;
}

static int32_t Func_readFileInt(const char *path, int32_t *value)
{
    FILE *fp = (path && value) ? fopen(krv_cpath(path), "r") : nullptr;
    if (!fp)
        return -1;
    // The read stops one byte short of the zeroed buffer, so atoi always finds a terminator. Text
    // that does not start with a number gives 0 with a successful result.
    char buf[100] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, fp);
    (void)n;
    *value = atoi(buf);
    fclose(fp);
    return 0;
}

// Returns the length of the first line without its line feed, 0 for an empty file and -1 on
// failure. A line longer than len - 1 is cut.
static int32_t Func_readFileLine(const char *path, char *buf, uint32_t len)
{
    FILE *fp = (path && buf && len > 0) ? fopen(krv_cpath(path), "r") : nullptr;
    if (!fp)
        return -1;
    // fread adds no terminator; clearing the buffer and reading at most len - 1 bytes provides it.
    memset(buf, 0, len);
    size_t n = fread(buf, 1, len - 1, fp);
    fclose(fp);
    char *lf = (char *)memchr(buf, '\n', n);
    if (lf) {
        *lf = '\0';
        n = (size_t)(lf - buf);
    }
    return (int32_t)n;
}

// Returns how many entries could not be removed. An empty or missing entry is only logged, so
// repeating the same list does not count as a failure.
static int32_t Func_deleteFileList(char entries[][256], int32_t count)
{
    int32_t failures = 0;
    for (int32_t index = 0; entries && index < count; ++index) {
        // An entry may fill all 256 bytes without a terminator, so its length is bounded here.
        std::string path(entries[index], strnlen(entries[index], 256));
        std::string real = krv_path(path);
        struct stat st{};
        // lstat looks at a symbolic link itself: a link to a directory is removed as a link and
        // its target is left alone.
        if (path.empty() || lstat(real.c_str(), &st) != 0) {
            DBG_INFO("warning: index:%d: file: %s is NULL or no exist\n", index, path.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            // With an error_code remove_all reports failure through `ec` instead of throwing.
            std::error_code ec;
            std::filesystem::remove_all(real, ec);
            usleep(100 * 1000);
            if (ec) {
                DBG_ERR("error: remove dir: %s failed\n", path.c_str());
                ++failures;
            } else {
                DBG_INFO("remove dir: %s succeed\n", path.c_str());
            }
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            if (remove(real.c_str()) == 0) {
                DBG_INFO("remove file: %s succeed\n", path.c_str());
            } else {
                DBG_ERR("error: remove file: %s failed\n", path.c_str());
                ++failures;
            }
        } else {
            DBG_ERR("error: file is not file or dir: %s failed\n", path.c_str());
            ++failures;
        }
    }
    return failures;
}

// `form` is compared with the one accepted text and never used as a format. Key "name" and value
// "cam" give the line name = "cam".
static int32_t Func_update_line_conf_str(const char *path, const char *key, const char *value, const char *form)
{
    if (!path || !key || !value || !form || strcmp(form, "%s = \"%s\"") != 0) {
        DBG_ERR("error: format is wrong\n");
        return -1;
    }
    return util_update_conf_key(path, key, std::string(key) + " = \"" + value + "\"");
}

// Two forms are accepted: for key "port" and value 80, the first writes port = "80" and the second
// port=80. Any other form is refused before the file is touched.
static int32_t Func_update_line_conf_int(const char *path, const char *key, int32_t value, const char *form)
{
    if (!path || !key || !form) {
        DBG_ERR("error: format is wrong\n");
        return -1;
    }
    std::string line;
    if (strcmp(form, "%s = \"%d\"") == 0)
        line = std::string(key) + " = \"" + std::to_string(value) + "\"";
    else if (strcmp(form, "%s=%d") == 0)
        line = std::string(key) + "=" + std::to_string(value);
    else {
        DBG_ERR("error: format is wrong\n");
        return -1;
    }
    return util_update_conf_key(path, key, line);
}

// `pattern` matches anywhere in a line and every matching line is replaced, so a short pattern can
// overwrite several settings with the same text.
static int32_t Func_update_line_conf(const char *path, const char *pattern, const char *line)
{
    if (!path || !pattern || !line)
        return -1;
    return util_update_conf_pattern(path, pattern, line);
}

static int32_t Func_find_pid(const char *name)
{
    pid_t pid = util_proc_find(name);
    DBG_INFO("find pid: %s:%d\n", name ? name : "(null)", (int)pid);
    return (int32_t)pid;
}

static void Func_kill_pid(const char *name, const char *signal)
{
    pid_t pid = Func_find_pid(name);
    // This check must come before the signal: kill with process id 0 would signal the caller's
    // whole process group.
    if (pid == 0) {
        DBG_ERR("not found %s pid\n", name ? name : "(null)");
        return;
    }
    // A null or empty text gives SIGTERM, so the error branch below is reached only with a real
    // string to print.
    int sig = util_signal_from_text(signal);
    int ret = -1;
    if (sig < 0)
        DBG_ERR("error: unknown signal %s\n", signal);
    else if (!util_proc_signal_allowed(pid))
        DBG_ERR("error: pid %d is not a program of the device, not signalled\n", (int)pid);
    else
        ret = kill(pid, sig);
    DBG_INFO("kill pid: %d ret:%d\n", (int)pid, ret);
}

// Passing a string keeps the command's output off this process's standard output; it is then
// dropped. Any exit status counts as success, and only a command that could not be run gives -1.
static int32_t Func_popen_cmd(const char *cmd)
{
    std::string discard;
    if (util_cmd_run_text(cmd, &discard) < 0) {
        DBG_ERR("Fail to peopn\n");
        return -1;
    }
    return 0;
}

// A reply that fills all `len` bytes is not terminated.
static int32_t Func_popen_cmd_result(const char *cmd, char *buf, uint32_t len)
{
    if (!buf || len == 0) {
        DBG_ERR("popen failed\n");
        return -1;
    }
    std::string out;
    if (util_cmd_run_text(cmd, &out) < 0) {
        DBG_ERR("popen failed\n");
        return -1;
    }
    memset(buf, 0, len);
    // Output beyond `len` bytes is dropped: a 10-byte reply with len 4 stores 4 bytes and returns
    // 4.
    size_t n = out.size() < len ? out.size() : len;
    memcpy(buf, out.data(), n);
    // A command that ran but printed nothing is reported as a failure too; its exit status is not
    // looked at.
    if (n == 0) {
        DBG_ERR("fread %s failed\n", buf);
        return -1;
    }
    return (int32_t)n;
}

static int32_t Func_setThreadCPU(pthread_t thread, int32_t cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A cpu outside the range leaves the mask empty, and the kernel refuses an empty mask, so the
    // call below returns its error number.
    if (cpu >= 0 && cpu < CPU_SETSIZE)
        CPU_SET(cpu, &set);
    int err = pthread_setaffinity_np(thread, sizeof set, &set);
    if (err != 0) {
        DBG_ERR("pthread_setaffinity_np Error:%x\n", err);
        return err;
    }
    // The mask is read back to confirm that the thread is really bound to the cpu asked for.
    // Failures are positive error numbers from pthread or -1 from this check.
    CPU_ZERO(&set);
    err = pthread_getaffinity_np(thread, sizeof set, &set);
    if (err != 0) {
        DBG_ERR("pthread_getaffinity_np Error:%x\n", err);
        return err;
    }
    if (!CPU_ISSET(cpu, &set)) {
        DBG_ERR("CPU_ISSET Error\n");
        return -1;
    }
    return 0;
}

static int32_t Func_get_local_time(struct tm *ptm, int32_t *usec)
{
    if (!ptm || !usec) {
        DBG_ERR("error; ptm or ptvUsec is NULL!!!\n");
        return -1;
    }
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        DBG_ERR("error; gettimeofday failed\n");
        return -1;
    }
    // localtime_r is not required to read the TZ setting itself, so it is loaded first.
    tzset();
    time_t sec = tv.tv_sec;
    if (!localtime_r(&sec, ptm)) {
        DBG_ERR("error; localtime failed\n");
        return -1;
    }
    *usec = (int32_t)tv.tv_usec;
    return 0;
}

// Whole seconds only; Func_get_local_time also delivers the microseconds.
static int32_t Func_get_local_time_r(struct tm *ptm)
{
    if (!ptm) {
        DBG_ERR("error; ptm or ptvUsec is NULL!!!\n");
        return -1;
    }
    time_t now = time(nullptr);
    localtime_r(&now, ptm);
    return 0;
}

// The entries are matched by position with the fields of util_common_high_ops_t, so both lists
// must keep the same order.
const util_common_high_ops_t util_common_high_ops = {
    Func_pox_system,
    Func_readFileShellCmds_malloc,
    Func_file_statSize,
    Func_file_size,
    Func_dir_isEmpty,
    Func_isTextExistStr,
    Func_isTextExistStr_file,
    Func_readFileInt,
    Func_readFileLine,
    Func_deleteFileList,
    Func_update_line_conf_str,
    Func_update_line_conf_int,
    Func_update_line_conf,
    Func_find_pid,
    Func_kill_pid,
    Func_popen_cmd,
    Func_popen_cmd_result,
    Func_setThreadCPU,
    Func_get_local_time,
    Func_get_local_time_r,
};
