// camcored: the camera application.
#include "main_app.h"

int main(void)
{
    return camcored_main();
}
