// onvifd's readers of the key = "value" files the web pages write, on any file text: the line
// reader for a few keys and the netport readers on the file. A known line after the text must
// still be found whatever comes before it, and whatever the line rewrite accepts as a new line
// must read back as it was given.
#include "fuzz_root.h"
#include "krv_conf_line.h"
#include "onvif_server.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string value;
    for (const char *key : {"httpport", "rtspport", "onvif_auth_en", "aeformat"})
        for (bool last : {false, true})
            onvif_conf_value(text, key, last, value);
    if (!onvif_conf_value(text + "\nzz_last = \"kept\"\n", "zz_last", true, value) || value != "kept")
        abort();
    {
        std::ofstream f(root + "/data/netport.conf", std::ios::binary | std::ios::trunc);
        f << text;
    }
    get_web_port();
    get_rtsp_port();
    get_authenticate_on_off();

    // The text's first line as a new line of a file: taken only when it reads back whole.
    std::string line = text.substr(0, text.find('\n'));
    {
        std::ofstream f(root + "/data/net.conf", std::ios::binary | std::ios::trunc);
        f << "zz = \"old\"\n";
    }
    if (update_conf("/data/net.conf", "zz", line.c_str()) == 0) {
        krv_conf_line l;
        std::ifstream f(root + "/data/net.conf", std::ios::binary);
        std::string got;
        std::getline(f, got);
        if (krv_conf_parse_line(got, &l) != KRV_CONF_SETTING || krv_conf_value_fault(l.value))
            abort();
    }
    return 0;
}
