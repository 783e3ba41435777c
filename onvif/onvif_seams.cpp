// Stand-ins for what later changes of onvifd build. Each logs a "seam:" line and answers
// failure: nothing here claims an operation that does not exist yet.
#include "onvif_seams.h"

#include "dbgout.h"
#include "onvif_server.h"
#include "soapH.h"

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
