// Upload bodies through the whole upload plugin under a temporary device root: the first line
// of the input is the content type's boundary, the rest the body. Whatever the body, nothing
// may be written outside the upload folder except a firmware image (a ".img" file directly in
// /dev/), the two upgrade flags and the lock that lets one upload run at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_root.h"
#include "upload.h"
#include "upload_dir.h"

namespace fs = std::filesystem;

namespace {

// A firmware image the upgrade takes: a ".img" file directly in the root's /dev/.
bool firmware_image(const std::string &root, const std::string &p)
{
    const std::string dev = root + "/dev/";
    return p.size() > dev.size() + 4 && p.compare(0, dev.size(), dev) == 0 &&
           p.find('/', dev.size()) == std::string::npos && p.compare(p.size() - 4, 4, ".img") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = fuzz_make_root();
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string boundary = in.substr(0, nl == std::string::npos ? in.size() : nl);
    std::string body = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    setenv("CONTENT_TYPE", ("multipart/form-data; boundary=" + boundary).c_str(), 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    FILE *fp = fmemopen(body.empty() ? nullptr : body.data(), body.size(), "r");
    if (fp == nullptr)
        return 0;
    std::string reply = upload_receive(fp);
    fclose(fp);
    if (reply.empty())
        __builtin_trap();
    const std::string upload = krv_web_upload_dir();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string p = it->path().string();
        if (it->is_directory() || p.compare(0, upload.size() + 1, upload + "/") == 0 ||
            p.compare(0, root.size() + 5, root + "/sim/") == 0 || // the programs' own log
            p == root + "/dev/mtd_upgrade" || p == root + "/dev/onvif_upgrade_flag" ||
            p == root + "/dev/web_upload.lock" || firmware_image(root, p))
            continue;
        fprintf(stderr, "written outside the upload folder: %s\n", p.c_str());
        __builtin_trap();
    }
    for (auto &e : fs::directory_iterator(root + "/dev", ec))
        if (firmware_image(root, e.path().string()))
            fs::remove(e.path(), ec);
    fs::remove(root + "/dev/mtd_upgrade", ec);
    fs::remove(root + "/dev/onvif_upgrade_flag", ec);
    return 0;
}
