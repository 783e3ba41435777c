// Stand-ins for what later changes of onvifd build. Each logs a "seam:" line and answers
// failure: nothing here claims an operation that does not exist yet.
#include "onvif_seams.h"

#include "dbgout.h"
#include "onvif_server.h"
#include "soapH.h"

int onvif_forwarded_seam(struct soap *soap, const char *prefix, const char *name)
{
    TRACE_T("seam: __%s__%s not built yet\n\n", prefix, name);
    return soap_receiver_fault_subcode(soap, "ter:ActionNotSupported", "Optional Action Not Implemented ",
                                       "The requested action is optional and is not implemented by the device.");
}
