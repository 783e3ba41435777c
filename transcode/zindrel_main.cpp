// zindrel: decodes an H.264 or H.265 file with the video driver and encodes the pictures
// again from memory with the stream options of its command line.
#include "zindrel_run.h"

int main(int argc, char **argv)
{
    return zindrel_main(argc, argv);
}
