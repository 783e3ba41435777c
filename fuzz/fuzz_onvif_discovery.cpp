// One datagram to onvifd's discovery socket, served from memory as the discovery thread serves
// one: gSOAP's UDP-mode XML parsing (namespaces ignored), the generated dispatcher with the
// WS-Discovery entries (Probe and its matching, Hello, Bye, Resolve) and the operation table.
// Nothing is sent.
#include "fuzz_root.h"
#include "krv_path.h"
#include "onvif_discovery.h"
#include "onvif_file_mng.h"
#include "onvif_server.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzz_make_root();
        if (!freopen("/dev/null", "w", stdout))
            return false;
        g_onvif_offline = 1;
        g_onvif_authentication = 1;
        GetOnvifSysInfoDefault(&g_OnvifSysInfo);
        return true;
    }();
    (void)ready;
    onvif_serve_datagram(reinterpret_cast<const char *>(data), size);
    unlink(krv_cpath("/dev/krv_onvif.log"));
    return 0;
}
