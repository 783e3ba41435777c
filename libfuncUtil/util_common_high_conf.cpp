#include "util_common_high_conf.h"

#include "krv_conf_line.h"
#include "krv_log.h"
#include "krv_file.h"
#include "krv_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

using line_match_t = std::function<bool(const std::string &line)>;

// Every matching line becomes `line` with a line feed; others are kept as they were,
// including a last line without line feed.
bool replace_lines(const std::string &old, const std::string &line, const line_match_t &match, std::string &out)
{
    bool changed = false;
    size_t pos = 0;
    while (pos < old.size()) {
        size_t lf = old.find('\n', pos);
        size_t end = lf == std::string::npos ? old.size() : lf + 1;
        std::string cur = old.substr(pos, end - pos);
        std::string body = cur.back() == '\n' ? cur.substr(0, cur.size() - 1) : cur;
        if (match(body)) {
            out += line + "\n";
            changed = changed || cur != line + "\n";
        } else {
            out += cur;
        }
        pos = end;
    }
    return changed;
}

// The file is read and rewritten in place while the lock is held throughout; a file
// whose contents would not change is not written at all.
int32_t update_conf(const char *path, const std::string &line, const line_match_t &match)
{
    // The one rule of every line writer: only a line its reader reads back as written.
    if (const char *fault = krv_conf_line_write_fault(path, line)) {
        DBG_ERR("error: line for %s not written: it holds %s\n", path, fault);
        return -1;
    }
    int r = krv_file_rewrite_locked(path, [&](const std::string &old, std::string &updated) {
        return replace_lines(old, line, match, updated);
    });
    if (r == KRV_REWRITE_WRITE_FAILED)
        DBG_ERR("error: write %s failed\n", path);
    return r < 0 ? -1 : 0;
}

} // namespace

int32_t util_update_conf_pattern(const char *path, const char *pattern, const std::string &line)
{
    std::string pat = pattern;
    return update_conf(path, line, [&pat](const std::string &l) { return l.find(pat) != std::string::npos; });
}

int32_t util_update_conf_key(const char *path, const char *key, const std::string &line)
{
    std::string k = key;
    return update_conf(path, line, [&k](const std::string &l) {
        size_t p = l.find_first_not_of(" \t");
        if (k.empty() || p == std::string::npos || l.compare(p, k.size(), k) != 0)
            return false;
        p = l.find_first_not_of(" \t", p + k.size());
        return p != std::string::npos && l[p] == '=';
    });
}
