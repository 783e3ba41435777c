/*
 * Reads, patches and creates small parameter files, each a plain run of 32-bit little-endian
 * integers addressed by class and field number. The class picks a table row that holds the path,
 * the field count and the defaults. A get decodes one field from a fresh read; a set reads the
 * whole record, replaces one field and writes the record back under an exclusive lock. A set that
 * cannot open its file has the defaults written and tries once more, while a get just fails.
 */
#include "para_sem_sm_misc.h"

#include "dbgout.h"
#include "krv_path.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

namespace {
struct class_file {
    const char *path;
    int fields;
    int32_t defaults[13];
};

// Indexed directly by krv_param_class, so the rows must keep the order of the enum. The largest
// class has 13 fields, which is the 52 bytes of the record buffers below; a longer one needs them
// enlarged too.
const class_file kClasses[] = {
    {"/dev/krv_exposure.dat", 13, {0, 0, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0}},
    {"/dev/krv_image.dat", 9, {7, 7, 1, 0, 0, 1, 0, 0, 0}},
    {"/dev/krv_color.dat", 8, {0, 0, 226, 188, 2, 0, 4, 7}},
    {"/dev/krv_noise_reduction.dat", 4, {1, 0, 3, 0}},
    {"/dev/krv_autofocus_mode.dat", 3, {1, 1, 1}},
};

void le_put(unsigned char *b, int32_t v)
{
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; i++)
        b[i] = (u >> (8 * i)) & 0xff;
}
int32_t le_get(const unsigned char *b) { return int32_t(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24)); }

void log_open_error(krv_param_class cls)
{
    if (cls == KRV_CLASS_AUTOFOCUS)
        TRACE_P("fopen KRV_AUTOFOCUS_MODE_PATH error\n\n");
    else
        TRACE_P("fopen error\n\n");
}
} // namespace

// A file that already has the full length is kept and gives -1; a missing file, or a readable one
// of another length, is rewritten with the defaults and gives 0.
int krv_param_default(krv_param_class cls)
{
    const class_file &c = kClasses[cls];
    const size_t n = size_t(c.fields) * 4;
    FILE *f = fopen(krv_cpath(c.path), "r");
    if (f) {
        // Larger than any record, so an overlong file is noticed as well: 16 bytes read for the
        // 12-byte autofocus class lead to a rewrite.
        unsigned char buf[1024];
        size_t got = fread(buf, 1, sizeof buf, f);
        fclose(f);
        if (got == n)
            return -1;
    } else if (access(krv_cpath(c.path), F_OK) == 0) {
        TRACE_P("fopen error\n\n");
        return -1;
    }
    f = fopen(krv_cpath(c.path), "w+");
    if (!f) {
        TRACE_P("fopen error\n\n");
        return -1;
    }
    unsigned char buf[52];
    for (int i = 0; i < c.fields; i++)
        le_put(buf + 4 * i, c.defaults[i]);
    fwrite(buf, 1, n, f);
    fclose(f);
    return 0;
}

int krv_param_get(krv_param_class cls, int field)
{
    const class_file &c = kClasses[cls];
    FILE *f = fopen(krv_cpath(c.path), "r");
    if (!f) {
        log_open_error(cls);
        return -1;
    }
    // Zeroed so that fields past the end of a short file read as 0.
    unsigned char buf[52] = {0};
    if (fread(buf, 1, size_t(c.fields) * 4, f) == 0 && ferror(f)) {
        fclose(f);
        return -1;
    }
    fclose(f);
    return le_get(buf + 4 * field);
}

int krv_param_set(krv_param_class cls, int field, int value)
{
    const class_file &c = kClasses[cls];
    const size_t n = size_t(c.fields) * 4;
    FILE *f = fopen(krv_cpath(c.path), "r+");
    if (!f) {
        krv_param_default(cls);
        f = fopen(krv_cpath(c.path), "r+");
        if (!f) {
            log_open_error(cls);
            return -1;
        }
    }
    if (flock(fileno(f), LOCK_EX) != 0) {
        TRACE_P("flock error\n\n");
        fclose(f);
        return -1;
    }
    unsigned char buf[52] = {0};
    rewind(f);
    size_t got = fread(buf, 1, n, f);
    (void)got;
    // Back to the start, so that the write replaces the record; C also wants a positioning call
    // between reading and writing one stream.
    rewind(f);
    le_put(buf + 4 * field, value);
    if (cls == KRV_CLASS_AUTOFOCUS) {
        static const char *const names[] = {"st.autofocus_mode", "st.sensitivity", "st.region"};
        TRACE_P("%s:%d\n\n", names[field], value);
    }
    int r = 0;
    if (fwrite(buf, 1, n, f) != n)
        r = -1;
    // Flushed before the unlock, so the data reaches the file while the lock is still held.
    fflush(f);
    if (flock(fileno(f), LOCK_UN) != 0) {
        TRACE_P("flock error\n\n");
        r = -1;
    }
    fclose(f);
    return r;
}
