// Stand-ins for what later changes of onvifd build. Each logs a "seam:" line (once, for the
// ones the cleanup thread calls every millisecond) and answers failure: nothing here claims a
// thread, a Bye or an operation that does not exist yet.
#include "onvif_seams.h"

#include "dbgout.h"
#include "onvif_server.h"
#include "soapH.h"

#include <atomic>

int Onvif_Start_Search()
{
    TRACE_T("seam: Onvif_Start_Search not built yet\n\n");
    return -1;
}

int Start_Event_Respone()
{
    TRACE_T("seam: Start_Event_Respone not built yet\n\n");
    return -1;
}

int nvt_send_bye()
{
    TRACE_T("seam: nvt_send_bye not built yet\n\n");
    return 20; // not sent
}

void onvif_event_set_table(SubscribeData *)
{
    TRACE_T("seam: the event service is not built yet\n\n");
}

namespace {
std::atomic<bool> g_subscribe_logged{false};
void log_subscribe_seam_once()
{
    if (!g_subscribe_logged.exchange(true))
        TRACE_T("seam: SyncTime and CleanupOldSubscribe not built yet\n\n");
}
} // namespace

int SyncTime(int64_t)
{
    log_subscribe_seam_once();
    return -1;
}

int CleanupOldSubscribe()
{
    log_subscribe_seam_once();
    return -1;
}

// The home position stays in memory until its store is built.
int save_home_position()
{
    TRACE_T("seam: save_home_position not built yet\n\n");
    return -1;
}

int onvif_forwarded_seam(struct soap *soap, const char *prefix, const char *name)
{
    TRACE_T("seam: __%s__%s not built yet\n\n", prefix, name);
    return soap_receiver_fault_subcode(soap, "ter:ActionNotSupported", "Optional Action Not Implemented ",
                                       "The requested action is optional and is not implemented by the device.");
}
