// camcored: the camera application.
#include "core/main_app.h"

int main(void)
{
    return camcored_main();
}
