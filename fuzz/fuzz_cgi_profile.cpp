// Settings profiles brought back by the web CGI from any file text: imported as an uploaded
// file and applied from the catalogue. The settings files the profile's groups are written into
// must hold only lines the readers read afterwards. The first byte chooses import or apply.
#include "fuzz_root.h"
#include "krv_conf_line.h"
#include "profile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "conhelper.h"
#include "http.h"
#include "upload_dir.h"

// The image group is replayed with 0.2 s between commands; the fuzzer does not wait.
extern "C" int usleep(useconds_t) { return 0; }

namespace
{

const char *const kFiles[] = {"/data/audio.conf", "/data/video.conf", "/data/netport.conf", "/data/devinfo.conf"};

void put(const std::string &root, const std::string &path, const std::string &text)
{
    std::ofstream f(root + path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Every line of the written settings files is one the readers take.
void check_files(const std::string &root)
{
    for (const char *path : kFiles) {
        std::ifstream f(root + path, std::ios::binary);
        std::string line;
        while (std::getline(f, line))
            if (krv_conf_parse_line(line, nullptr) == KRV_CONF_BAD)
                abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    static bool ready = (g_conf_write_pause_ms = 0, g_conf_write_sync = false,
                         std::filesystem::create_directories(root + KRV_WEB_UPLOAD_DIR), true);
    (void)ready;
    if (size < 1)
        return 0;
    bool import = data[0] & 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    put(root, "/data/audio.conf", "audio_switch = \"1\"\nsamplerate = \"48000\"\n");
    put(root, "/data/video.conf", "size_1 = \"PIC_HD1080\"\nbps_1 = \"8000\"\n");
    put(root, "/data/netport.conf", "httpport = \"80\"\nptzport = \"5678\"\nrtsp_auth_en = \"1\"\nrtmp1_mrl = \"x\"\n");
    put(root, "/data/devinfo.conf", "devname = \"cam\"\ndevtype = \"t\"\n");
    put(root, "/data/net.conf", "dhcp=0\nipaddr=10.0.0.2\n");
    request *req = request_init();
    response *resp = response_init();
    if (import) {
        put(root, std::string(KRV_WEB_UPLOAD_DIR) + "/p.conf", text);
        req->put(req, "path", KRV_WEB_UPLOAD_DIR "/p.conf");
        handle_parse_profile(req, resp);
    } else {
        put(root, "/data/profile_fuzz.conf", text);
        put(root, PROFILE_CATALOGUE, "path.fuzz = \"/data/profile_fuzz.conf\"\npreset.fuzz = \"3\"\n");
        req->put(req, "profileId", "fuzz");
        handle_apply_profile(req, resp);
    }
    request_free(req);
    response_free(resp);
    check_files(root);
    // Imported profiles pile up under new names: the next input starts without them.
    for (const auto &e : std::filesystem::directory_iterator(root + "/data"))
        if (e.path().filename().string().rfind("profile", 0) == 0)
            std::filesystem::remove(e.path());
    return 0;
}
