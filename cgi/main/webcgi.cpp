// webcgi: run once per HTTP request of the camera's web interface.
#include "plugins.h"

int main()
{
    return cgi_main(webcgi_functions, "webcgi");
}
