#include "record.h"

int sdk_record_control_auto_run(void)
{
    return 0; // no storage and no recorder yet: nothing to start or stop
}
