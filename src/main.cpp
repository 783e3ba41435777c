// camcored: the camera application.
#include "core/main_app.h"

#include <malloc.h>

int main(void)
{
    // Each thread that allocates would otherwise get a malloc arena of its own, and every arena
    // reserves 64 MB of address space: some forty threads made the process reserve more than
    // 2 GB it never used, so an address-space limit well above what it needs made thread
    // stacks fail. A few shared arenas serve the camera's threads as well.
    mallopt(M_ARENA_MAX, 4);
    return camcored_main();
}
