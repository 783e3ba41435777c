// Renders a UTF-8 text on one of the seven on-screen text items and writes the item's
// picture as a PGM file, to look at the glyphs:
//
//   dotmatrix_dump <item 0..6> <text> <out.pgm> [<width> <height> [<max lines> <max rows>]]
//
// "\n" in the text breaks the line. Logging is off, so no device path is written.
#include "extern_libdotmatrixUtil_interface.h"
#include "util_function.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static const char *g_out;

static int32_t write_pgm(util_dotmatrix_t *it)
{
    FILE *fp = fopen(g_out, "wb");
    if (!fp)
        return -1;
    fprintf(fp, "P5 %d %d 255\n", it->width, it->height);
    fwrite(it->mem_addr, 1, (size_t)it->width * it->height, fp);
    return fclose(fp);
}

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6 && argc != 8) {
        fprintf(stderr, "usage: %s <item 0..6> <text> <out.pgm> [<width> <height> [<lines> <rows>]]\n", argv[0]);
        return 2;
    }
    pUtilFunc->dbgout->cfg->Func_dbgout_get_attr()->mode = 0;
    pDotMatrixFunc->cfg->Func_dbgout_get_attr()->mode = 0;
    const int index = atoi(argv[1]);
    g_out = argv[3];
    std::string text;
    for (const char *p = argv[2]; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            text += '\n';
            ++p;
        } else {
            text += *p;
        }
    }
    sample_list_dotmatrix_attr_init();
    sample_dotmatrix_setDisplayFunCallBack(index, write_pgm);
    if (argc >= 6)
        sample_dotmatrix_attr_set_area_size(index, atoi(argv[4]), atoi(argv[5]));
    if (argc == 8) {
        util_dotmatrix_t *it = &sample_list_dotmatrix_attr_get_list()->pdotmatrix[index];
        it->maxLines = atoi(argv[6]);
        it->maxRows = atoi(argv[7]);
    }
    int r = sample_dotmatrix_display_update_str(index, 1, text.c_str());
    sample_list_dotmatrix_attr_exit();
    if (r != 0)
        fprintf(stderr, "display failed: %d\n", r);
    return r == 0 ? 0 : 1;
}
