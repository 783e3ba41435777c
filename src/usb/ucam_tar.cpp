/*
 * Unpacks an archive in two passes, so that the target folder is touched only after the whole
 * archive has been accepted. tarFile makes a temporary folder and hands it to extract, which reads
 * the stream in 512-byte blocks, has ucam_tar_member judge each header and writes the members. The
 * accepted file names come back in a list, from which tarFile copies into the target before it
 * deletes the temporary folder. Headers and data share one sequential stream, so a member's padded
 * data must be consumed exactly before the next header can be read.
 */
#include "usb/ucam_tar.h"

#include "krv_log.h"
#include "ucam_log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace fs = std::filesystem;

namespace {

// Spaces may lead, and spaces or NULs may follow the digits; another byte, a field without digits
// or a value above 2^40 fails. "0000644" and a NUL give 420.
bool octal(const uint8_t *p, size_t n, uint64_t *out)
{
    uint64_t v = 0;
    size_t i = 0;
    while (i < n && p[i] == ' ')
        i++;
    bool digits = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; i++) {
        v = v * 8 + (p[i] - '0');
        digits = true;
        // Tested after each digit, so v cannot overflow 64 bits however long the field is.
        if (v > (1ull << 40))
            return false;
    }
    for (; i < n; i++)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    *out = v;
    return digits;
}

bool checksum_ok(const uint8_t h[512])
{
    uint64_t want = 0;
    if (!octal(h + 148, 8, &want))
        return false;
    uint64_t sum = 0;
    // The checksum field itself counts as eight spaces, as the tar format defines the sum.
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == want;
}

std::string field(const uint8_t *p, size_t n)
{
    size_t len = strnlen((const char *)p, n);
    return std::string((const char *)p, len);
}

bool name_ok(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Whole components are compared, so "a..b" passes while "a/../b" is refused.
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool all_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

bool read_full(gzFile gz, void *buf, size_t n)
{
    // A short read counts as failure, so an archive that stops before its zero block is refused.
    return gzread(gz, buf, (unsigned)n) == (int)n;
}

// Members into `tmp`; false when the archive is refused or cannot be read.
bool extract(gzFile gz, const fs::path &tmp, std::vector<std::string> *files)
{
    uint8_t h[512];
    std::vector<uint8_t> block(512);
    while (true) {
        if (!read_full(gz, h, sizeof h))
            return false;
        if (all_zero(h, sizeof h))
            return true; // end of archive
        char name[256];
        char kind = 0;
        uint64_t size = 0;
        if (ucam_tar_member(h, name, sizeof name, &kind, &size) != 0) {
            LOGE("tar member refused\n");
            return false;
        }
        const fs::path out = tmp / name;
        std::error_code ec;
        if (kind == 'd') {
            fs::create_directories(out, ec);
            if (ec)
                return false;
            continue;
        }
        fs::create_directories(out.parent_path(), ec);
        if (ec)
            return false;
        // The "x" makes fopen fail on an existing file, so a file name that occurs twice refuses
        // the archive.
        FILE *f = fopen(out.c_str(), "wbx");
        if (!f)
            return false;
        uint64_t left = size;
        bool ok = true;
        while (left > 0 && ok) {
            // Data is padded to whole blocks: a 700-byte file takes two reads and writes 512, then
            // 188 bytes.
            ok = read_full(gz, block.data(), 512);
            const size_t n = left < 512 ? (size_t)left : 512;
            ok = ok && fwrite(block.data(), 1, n, f) == n;
            left -= n;
        }
        // fclose stands first so that the file is closed after a failed write too, and its own
        // flush error counts.
        ok = fclose(f) == 0 && ok;
        if (!ok)
            return false;
        files->push_back(name);
    }
}

} // namespace

int ucam_tar_member(const uint8_t h[512], char *name, size_t cap, char *kind, uint64_t *size)
{
    if (!h || !name || !kind || !size || !checksum_ok(h))
        return -1;
    const char type = (char)h[156];
    if (type == '5')
        *kind = 'd';
    else if (type == '0' || type == 0 || type == '7')
        *kind = 'f';
    else
        return -1; // links, devices, FIFOs and extended headers are refused
    std::string full = field(h, 100);
    if (memcmp(h + 257, "ustar", 5) == 0) {
        const std::string prefix = field(h + 345, 155);
        if (!prefix.empty())
            full = prefix + "/" + full;
    }
    // "./a/b/" becomes "a/b". name_ok has to run after both steps, because ".//etc" turns into the
    // absolute "/etc" only here.
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    if (full.size() >= 2 && full.compare(0, 2, "./") == 0)
        full.erase(0, 2);
    if (!name_ok(full) || full == "." || full.size() >= cap)
        return -1;
    uint64_t n = 0;
    // extract reads no data blocks for a folder, so a folder with a size would put the next header
    // out of step.
    if (!octal(h + 124, 12, &n) || (*kind == 'd' && n != 0))
        return -1;
    memcpy(name, full.c_str(), full.size() + 1);
    *size = n;
    return 0;
}

int tarFile(const char *archive, const char *target_dir)
{
    if (!archive || !target_dir)
        return -1;
    char tmpl[] = "/tmp/ucam_cfg.XXXXXX";
    if (!mkdtemp(tmpl)) {
        LOGE("popen cmd error!\n\n");
        return -1;
    }
    const fs::path tmp(tmpl);
    gzFile gz = gzopen(archive, "rb");
    std::vector<std::string> files;
    bool ok = gz && extract(gz, tmp, &files);
    if (gz)
        gzclose(gz);
    std::error_code ec;
    for (size_t i = 0; ok && i < files.size(); i++) {
        const fs::path dst = fs::path(target_dir) / files[i];
        ec.clear();
        fs::create_directories(dst.parent_path(), ec);
        struct stat st;
        // An existing link at the destination is replaced, never followed.
        if (!ec && lstat(dst.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            fs::remove(dst, ec);
        ok = !ec && fs::copy_file(tmp / files[i], dst, fs::copy_options::overwrite_existing, ec) && !ec;
        if (!ok)
            LOGE("copy %s: %s\n", files[i].c_str(), ec.message().c_str());
    }
    fs::remove_all(tmp, ec);
    if (!ok) {
        LOGE("popen cmd error!\n\n");
        return -1;
    }
    return 0;
}
