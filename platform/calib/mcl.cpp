/*
 * Counts and loads fixed 12-byte calibration rows, so that a caller can ask for the count,
 * allocate that many rows and then load them.
 */
#include "mcl.h"

#include "krv_path.h"

#include <cstdio>
#include <sys/stat.h>

int mcl_get_calib_data_size(const char *file)
{
    struct stat st{};
    // 36 bytes make 3 rows, 40 bytes give -1 and an empty file gives 0.
    if (!file || stat(krv_cpath(file), &st) != 0 || st.st_size % (off_t)sizeof(mcl_calib_row) != 0)
        return -1;
    return (int)(st.st_size / (off_t)sizeof(mcl_calib_row));
}

int mcl_load_calib_data(const char *file, mcl_calib_row *out, int rows)
{
    if (!file || !out || rows < 0)
        return -1;
    FILE *f = fopen(krv_cpath(file), "rb");
    if (!f)
        return -1;
    size_t n = fread(out, sizeof(mcl_calib_row), (size_t)rows, f);
    fclose(f);
    return n == (size_t)rows ? 0 : -1;
}

int mcl_get_multi_chan_cfg(const char *, void *)
{
    return -1;
}
