// YUV capture and JPEG snapshot (see krv_yuv_cap.h).
#include "video/krv_avi/krv_yuv_cap.h"

#include "video/krv_avi/krv_chroma.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_avi/krv_iav_dev.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// One capture buffer, owned as a descriptor plus its mapping. fd -1 means the slot has not been
// made, and the capture functions test exactly that before allocating. Slots are filled by
// alloc_slot, reused by later captures and emptied by free_slot.
struct cap_slot {
    int fd = -1;
    uint8_t *addr = nullptr;
    size_t length = 0;
};

cap_slot g_slots[2];
std::vector<uint8_t> g_chroma; // the raw-file path's chroma work buffer
int g_chroma_size = KRV_CAP_CHROMA_SIZE;
// Set by each non-null request to krv_cap_yuv_data and read later by save_raw and the JPEG check,
// so a direct call of krv_save_yuv_data works with the format of the last request.
int g_requested_format = KRV_YUV_AUTO;

// Differs from null on purpose: null means that the slot has not been made, this value that there
// was no request. A caller testing only for null would take it for an address.
uint8_t *const kBadRequest = reinterpret_cast<uint8_t *>(-1);

// Works for any non-zero step, not just powers of two: 1080 to a multiple of 16 is 1095 / 16 = 68,
// times 16 = 1088.
uint64_t round_up(uint64_t v, uint64_t to)
{
    return (v + to - 1) / to * to;
}

// The YUV descriptor of a source buffer: 0, or -1.
int query_yuv_desc(int buf_id, iav_yuv_desc *out)
{
    iav_query_desc q{};
    q.qid = IAV_DESC_CANVAS;
    // One word holds both the buffer id, shifted and masked into its field, and the flag that
    // selects the YUV descriptor. Id bits outside the field are dropped.
    q.arg.words[0] = (((uint32_t)buf_id << IAV_DESC_CANVAS_ID_SHIFT) & IAV_DESC_CANVAS_ID_MASK) | IAV_DESC_YUV_FLAG;
    if (iav_ioctl(get_iav_fd(), IAV_IOC_QUERY_DESC, &q) < 0)
        return -1;
    *out = *iav_query_yuv_desc(&q);
    return 0;
}

// Allocates and maps a slot: 0, or -1.
int alloc_slot(cap_slot &s)
{
    iav_alloc_mem_part_fd a{};
    a.flags = IAV_ANON_MEM_AS_FD;
    a.length = KRV_CAP_SLOT_SIZE;
    if (iav_ioctl(get_iav_fd(), IAV_IOC_ALLOC_ANON_MEM_PART_FD, &a) < 0) {
        perror("IAV_IOC_ALLOC_ANON_MEM_PART_FD");
        return -1;
    }
    // The real size is read from the descriptor instead of relying on the requested one, and
    // capture_fits later checks against it. A zero or failed length counts as a failed mapping.
    off_t length = lseek(a.fd, 0, SEEK_END);
    void *p = length > 0 ? mmap(nullptr, (size_t)length, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd, 0) : MAP_FAILED;
    if (p == MAP_FAILED) {
        fprintf(stderr, "mmap gdma dst buffer failed\n");
        close(a.fd);
        return -1;
    }
    // The slot is written only after both steps have succeeded, so a failure leaves fd at -1 and
    // the next capture tries again.
    s.fd = a.fd;
    s.addr = static_cast<uint8_t *>(p);
    s.length = (size_t)length;
    return 0;
}

// Works on a slot that was never made and can be repeated, because the reset at the end restores
// the null address and fd -1.
void free_slot(cap_slot &s)
{
    if (s.addr)
        munmap(s.addr, s.length);
    if (s.fd >= 0)
        close(s.fd);
    s = cap_slot{};
}

// Rows of chroma a picture of this layout and height has.
uint32_t chroma_rows(const iav_yuv_desc &d)
{
    // Interleaved chroma has as many bytes per row as luma, so only the row count differs: a
    // 1080-row picture has 540 chroma rows in 4:2:0 and 1080 in 4:2:2.
    return d.format == IAV_YUV_FORMAT_YUV420 ? d.height / 2 : d.height;
}

// Whether a capture of the descriptor's (caller's) size fits the slot and the picture.
bool capture_fits(const cap_slot &s, const iav_yuv_desc &d, uint32_t pic_w, uint32_t pic_h)
{
    // The width limit comes from the 16-bit width and pitch fields of the copy request, where a
    // larger value would be cut off.
    if (d.width == 0 || d.height == 0 || d.width > pic_w || d.height > pic_h || d.width > 0xFFFF) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "capture %ux%u outside the %ux%u picture\n", d.width, d.height, pic_w, pic_h);
        return false;
    }
    // The 64-bit sum cannot wrap for sizes that passed the test above. In 4:2:0, 1920x1080 needs
    // 2073600 + 1036800 = 3110400 bytes and fits a 5242880-byte slot; 2560x1440 needs 5529600 and
    // is refused.
    uint64_t need = (uint64_t)d.width * d.height + (uint64_t)d.width * chroma_rows(d);
    if (need > s.length) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "capture %ux%u needs %llu bytes, the slot has %zu\n", d.width, d.height,
                   (unsigned long long)need, s.length);
        return false;
    }
    return true;
}

// Luma then chroma of the picture into the slot, rows packed at the capture width.
int gdma_copy_yuv(const cap_slot &s, const iav_yuv_desc &d)
{
    // The source is addressed by offset in driver memory, the destination by the slot's
    // descriptor. A destination pitch equal to the width drops the source's row padding, which the
    // later steps rely on when they step through rows by width.
    iav_gdma_copy c{};
    c.flags = IAV_GDMA_SRC_DRIVER_MEM | IAV_GDMA_DST_BY_FD;
    c.src_offset = d.luma_offset;
    c.dst_offset = 0;
    c.src_pitch = (uint16_t)d.pitch;
    c.dst_pitch = (uint16_t)d.width;
    c.width = (uint16_t)d.width;
    c.height = d.height;
    c.dst_fd = s.fd;
    if (iav_ioctl(get_iav_fd(), IAV_IOC_GDMA_COPY, &c) < 0) {
        perror("IAV_IOC_GDMA_COPY");
        return -1;
    }
    c.src_offset = d.chroma_offset;
    // Chroma starts directly after the packed luma, at byte 2073600 for 1920x1080. save_raw and
    // krv_nv12_to_jpeg compute the same offset, so the three must change together.
    c.dst_offset = (uint64_t)d.width * d.height;
    c.height = chroma_rows(d);
    if (iav_ioctl(get_iav_fd(), IAV_IOC_GDMA_COPY, &c) < 0) {
        perror("IAV_IOC_GDMA_COPY");
        return -1;
    }
    return 0;
}

// The chroma of slot 0 in the written layout into the work buffer: its length, or -1.
long convert_chroma(const uint8_t *src, int out_format, const iav_yuv_desc &d)
{
    if (!src) {
        fprintf(stderr, "Invalid pointer NULL!\n");
        return -1;
    }
    uint64_t w = d.width, rows = chroma_rows(d);
    uint64_t out_len;
    bool is420 = d.format == IAV_YUV_FORMAT_YUV420;
    chroma_convert_param_t p{};
    p.src = (uint64_t)(uintptr_t)src;
    p.rows = rows;
    p.row_length = w;
    p.pitch = w;
    void (*helper)(const chroma_convert_param_t *) = nullptr;
    switch (out_format) {
    case KRV_YUV420_PLANAR_UV:
    case KRV_YUV420_PLANAR_VU:
    case KRV_YUV422_PLANAR_UV:
    case KRV_YUV422_PLANAR_VU:
        helper = chroma_deinterleave;
        out_len = w * rows;
        break;
    case KRV_YUV444_PLANAR:
        // 4:2:0 chroma has to grow in both directions, 4:2:2 only horizontally. Either way the
        // result is two full-size planes, hence 2 * width * height bytes.
        helper = is420 ? chroma_upsample_2x2 : chroma_upsample_h;
        out_len = 2 * w * d.height;
        break;
    case KRV_YUV420_AS_IS:
    case KRV_YUV422_AS_IS:
        fprintf(stderr, "Unexpected! No need chroma convert!\n");
        return -1;
    default:
        fprintf(stderr, "Error: Unsupported YUV input format!\n");
        return -1;
    }
    // The work buffer is empty before krv_cap_pre_operation and after the release, and may have
    // been given a smaller size. With the default 4194304 bytes, 4:4:4 output is limited to
    // 2097152 pixels; 1920x1080 needs 4147200 bytes and fits.
    if (out_len > g_chroma.size())
        return -1;
    uint8_t *first = g_chroma.data(), *second = g_chroma.data() + out_len / 2;
    // Only the destinations trade places: the helper is the same for both plane orders, and the
    // file is written from the start of the buffer.
    if (out_format == KRV_YUV420_PLANAR_VU || out_format == KRV_YUV422_PLANAR_VU)
        std::swap(first, second);
    p.dst1 = (uint64_t)(uintptr_t)first;
    p.dst2 = (uint64_t)(uintptr_t)second;
    helper(&p);
    return (long)out_len;
}

bool write_all(int fd, const uint8_t *p, size_t n)
{
    // write may accept only part of the data, so the loop moves on by what was taken. An
    // interrupted call is repeated; a return of 0 counts as failure, which keeps the loop from
    // spinning.
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Expects the descriptor to hold the capture's size together with the source's format, as
// krv_cap_yuv_data passes it. Luma is written unchanged; chroma comes either straight from the
// slot or from the work buffer after conversion.
int save_raw(const char *path, const iav_yuv_desc &d)
{
    const uint8_t *luma = g_slots[0].addr;
    const uint8_t *chroma = luma ? luma + (size_t)d.width * d.height : nullptr;
    int out = resolve_yuv_format(g_requested_format, &d);
    size_t luma_len = (size_t)d.width * d.height;
    const uint8_t *chroma_data = nullptr;
    size_t chroma_len = 0;
    bool is420 = d.format == IAV_YUV_FORMAT_YUV420, is422 = d.format == IAV_YUV_FORMAT_YUV422;
    if (!is420 && !is422) {
        fprintf(stderr, "Error: Unrecognized yuv data format from DSP!\n");
        return -1;
    }
    if ((is420 && out == KRV_YUV420_AS_IS) || (is422 && out == KRV_YUV422_AS_IS)) {
        chroma_data = chroma;
        chroma_len = (size_t)d.width * chroma_rows(d);
    } else if ((is420 && (out == KRV_YUV420_PLANAR_UV || out == KRV_YUV420_PLANAR_VU)) ||
               (is422 && (out == KRV_YUV422_PLANAR_UV || out == KRV_YUV422_PLANAR_VU)) || out == KRV_YUV444_PLANAR) {
        long n = convert_chroma(chroma, out, d);
        if (n < 0) {
            perror("Failed to save chroma data into buffer !\n");
            return -1;
        }
        chroma_data = g_chroma.data();
        chroma_len = (size_t)n;
    } else {
        fprintf(stderr, "Invalid convertion.\n");
        return -1;
    }
    // Opened only after the conversion has succeeded, because O_TRUNC empties an existing file; a
    // refused format leaves that file as it was.
    int fd = open(krv_cpath(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "open %s error!\n", path);
        return -1;
    }
    int rc = 0;
    if (!write_all(fd, luma, luma_len)) {
        perror("write luma");
        rc = -1;
    } else if (!write_all(fd, chroma_data, chroma_len)) {
        perror("write chroma");
        rc = -1;
    }
    close(fd);
    if (rc == 0)
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "save the yuv file %s sucess\n", path);
    return rc;
}

// libjpeg's standard handler ends the process on a fatal error (a full disk, say); this one
// prints the message and makes the conversion fail instead.
struct jpeg_fail {
    // Must stay the first member: libjpeg keeps only a pointer to mgr, and jpeg_fail_exit casts it
    // back to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf back;
};

// libjpeg does not expect error_exit to return, so control jumps back to the setjmp in
// krv_nv12_to_jpeg, which releases the compressor and closes the file.
void jpeg_fail_exit(j_common_ptr cinfo)
{
    jpeg_fail *f = reinterpret_cast<jpeg_fail *>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(f->back, 1);
}

} // namespace

// Captures do not convert between 4:2:0 and 4:2:2, so a request for the other family is replaced
// by a format the source can deliver. The range tests depend on the order of the enum values.
int resolve_yuv_format(int requested, const iav_yuv_desc *desc)
{
    uint32_t src = desc->format;
    if (requested == KRV_YUV_AUTO) {
        if (src == IAV_YUV_FORMAT_YUV420)
            return KRV_YUV420_AS_IS;
        if (src == IAV_YUV_FORMAT_YUV422)
            return KRV_YUV422_AS_IS;
        fprintf(stderr, "Unknown YUV format: %d\n", (int)src);
        return -1;
    }
    // All three 4:2:0 requests on a 4:2:2 source end up as planar 4:2:2 with V first, whichever
    // plane order was asked for.
    if (requested >= KRV_YUV420_PLANAR_UV && requested <= KRV_YUV420_AS_IS)
        return src == IAV_YUV_FORMAT_YUV422 ? KRV_YUV422_PLANAR_VU : requested;
    // The opposite case drops the planar request as well: 4:2:2 formats on a 4:2:0 source become
    // interleaved 4:2:0.
    if (requested >= KRV_YUV422_PLANAR_UV && requested <= KRV_YUV422_AS_IS)
        return src == IAV_YUV_FORMAT_YUV420 ? KRV_YUV420_AS_IS : requested;
    return requested;
}

// In this code the result only decides whether a slot may be made, since slots have a fixed size.
// For pitch 1920 and height 1080, a is 1920 * 1088 = 2088960, so a 4:2:0 format on a 4:2:0 source
// gives 4177920.
uint64_t calc_yuv_buffer_size(int format, const iav_yuv_desc *desc)
{
    uint64_t a = (uint64_t)desc->pitch * round_up(desc->height, 16);
    if (desc->format == IAV_YUV_FORMAT_YUV420) {
        if (format >= KRV_YUV420_PLANAR_UV && format <= KRV_YUV420_AS_IS)
            return 2 * a;
        if (format == KRV_YUV444_PLANAR)
            return round_up(a * 7 / 2, 16);
        return 0;
    }
    if (desc->format == IAV_YUV_FORMAT_YUV422) {
        if (format == KRV_YUV422_PLANAR_UV || format == KRV_YUV422_PLANAR_VU)
            return 3 * a;
        if (format == KRV_YUV422_AS_IS)
            return 2 * a;
        if (format == KRV_YUV444_PLANAR)
            return 4 * a;
    }
    return 0;
}

int check_state(void)
{
    int state = -1;
    if (iav_ioctl(get_iav_fd(), IAV_IOC_GET_IAV_STATE, &state) < 0) {
        perror("krv_avi : IAV_IOC_GET_IAV_STATE");
        return -1;
    }
    if (state != IAV_STATE_PREVIEW && state != IAV_STATE_ENCODING) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "IAV is not in preview / encoding / state, cannot get yuv buf!\n");
        return -1;
    }
    return 0;
}

int krv_cap_pre_operation(int chroma_size)
{
    if (check_state() < 0)
        return -1;
    // A size given once stays in g_chroma_size, so a later call with 0 uses that size again and
    // not the built-in one.
    if (chroma_size > 0) {
        g_chroma_size = chroma_size;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "yuv use the new size %d\n", chroma_size);
    } else {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "yuv use the default size %d\n", g_chroma_size);
    }
    try {
        g_chroma.assign((size_t)g_chroma_size, 1);
    } catch (const std::bad_alloc &) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "Not enough memory for chroma !\n");
        // Running out of memory here also releases both capture slots, not just the chroma buffer.
        krv_cap_unint_operation();
        return -1;
    }
    return 0;
}

// Unmaps the slots, so addresses handed out earlier by krv_cap_yuv_data or get_cap_yuv_addr must
// no longer be used. Slots are made again by the next capture, but the chroma buffer only returns
// through krv_cap_pre_operation.
int krv_cap_unint_operation(void)
{
    free_slot(g_slots[0]);
    free_slot(g_slots[1]);
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(g_chroma);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "krv_cap_unint_operation over \n");
    return 0;
}

int krv_cap_yuv_init(void)
{
    // The device has to be open first, because the set-up starts by asking the driver for its
    // state.
    if (krv_open_iav() < 0)
        return -1;
    if (krv_cap_pre_operation(0) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "init cap error\n");
        return -1;
    }
    return 0;
}

uint8_t *krv_cap_yuv_data(cap_info *info, int save, int *status)
{
    // Set to failure at the start, so that each early return below reports it. The returned
    // address alone does not show whether the capture worked.
    if (status)
        *status = -1;
    if (!info) {
        fprintf(stderr, "cap_info wrong para!\n");
        return kBadRequest;
    }
    g_requested_format = info->format;
    iav_yuv_desc d{};
    if (query_yuv_desc(info->buf_id, &d) < 0) {
        perror("IAV_IOC_QUERY_DESC");
        return g_slots[0].addr;
    }
    cap_slot &s = g_slots[save == 1 ? 0 : 1];
    if (s.fd < 0) {
        // Only a non-zero result matters here. An unknown source layout resolves to -1, gives size
        // 0 and is refused before a slot is made.
        if (calc_yuv_buffer_size(resolve_yuv_format(info->format, &d), &d) == 0) {
            fprintf(stderr, "buffer size need allocate is 0!.\n");
            return s.addr;
        }
        if (alloc_slot(s) < 0)
            return s.addr;
    }
    // The picture's size is saved before the request overwrites it. Pitch, offsets and format
    // remain the source's, which makes the copy start at the top-left corner and lets the same
    // descriptor describe the packed result when saving.
    uint32_t pic_w = d.width, pic_h = d.height;
    d.width = (uint32_t)info->width;
    d.height = (uint32_t)info->height;
    if (info->width <= 0 || info->height <= 0 || !capture_fits(s, d, pic_w, pic_h))
        return s.addr;
    if (gdma_copy_yuv(s, d) < 0)
        return s.addr;
    if (save == 1) {
        if (krv_save_yuv_data(info->path, info->buf_id, info->jpeg, &d, info->quality) < 0) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, " save yuv data fail\n");
            return s.addr;
        }
    }
    if (status)
        *status = 0;
    return s.addr;
}

int krv_cap_one_yuv(int buf_id, const int *size)
{
    if (!size) {
        fprintf(stderr, "yuv_desc wrong para!\n");
        return -1;
    }
    iav_yuv_desc d{};
    if (query_yuv_desc(buf_id, &d) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "IAV_IOC_QUERY_DESC\n");
        return -1;
    }
    cap_slot &s = g_slots[0];
    if (s.fd < 0) {
        // The size is 0 for any source that is not 4:2:0, so this path makes no slot for one.
        if (calc_yuv_buffer_size(KRV_YUV420_AS_IS, &d) == 0) {
            fprintf(stderr, "buffer size need allocate is 0!\n");
            return -1;
        }
        if (alloc_slot(s) < 0)
            return -1;
    }
    uint32_t pic_w = d.width, pic_h = d.height;
    if (size[0] <= 0 || size[1] <= 0)
        return -1;
    d.width = (uint32_t)size[0];
    d.height = (uint32_t)size[1];
    if (!capture_fits(s, d, pic_w, pic_h))
        return -1;
    return gdma_copy_yuv(s, d) < 0 ? -1 : 0;
}

uint8_t *get_cap_yuv_addr(int slot)
{
    return slot == 0 || slot == 1 ? g_slots[slot].addr : nullptr;
}

int krv_save_yuv_data(const char *path, int buf_id, int jpeg, const iav_yuv_desc *desc, int quality)
{
    (void)buf_id;
    if (!path || !desc)
        return -1;
    if (jpeg != 1)
        return save_raw(path, *desc);
    if (quality < 0 || quality > 100) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "The compression quality must between 0-100!\n");
        return -1;
    }
    // Tests the format that was requested, not the one resolved for the source: a JPEG needs
    // KRV_YUV420_PLANAR_UV in the request, and KRV_YUV_AUTO is refused too.
    if (g_requested_format != KRV_YUV420_PLANAR_UV) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "Not surport the format for jpeg convert!\n");
        return -1;
    }
    std::string file = std::string(path) + ".jpg";
    if (yuv420p_to_jpeg(file.c_str(), (int)desc->width, (int)desc->height, quality) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "jpeg convert error!\n");
        return -1;
    }
    return 0;
}

int krv_nv12_to_jpeg(const char *path, const uint8_t *luma, int width, int height, int quality, bool hflip, bool vflip)
{
    if (!path || !luma || width <= 0 || height <= 0)
        return -1;
    FILE *f = fopen(krv_cpath(path), "wb");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "can't open %s\n", path);
        return -1;
    }
    std::vector<uint8_t> row;
    try {
        row.resize((size_t)width * 3);
    } catch (const std::bad_alloc &) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "malloc jpeg tmp buf error!\n");
        fclose(f);
        return -1;
    }
    // Static storage keeps the structs' values defined after longjmp, and one copy per thread
    // keeps parallel conversions apart. It also starts zeroed, so destroying a compressor whose
    // creation failed finds nothing to free.
    static thread_local jpeg_compress_struct cinfo;
    static thread_local jpeg_fail fail;
    cinfo.err = jpeg_std_error(&fail.mgr);
    fail.mgr.error_exit = jpeg_fail_exit;
    // Has to be armed before the first libjpeg call, since any of them may end in jpeg_fail_exit.
    // The row buffer is allocated earlier, so its destructor runs on this return as well.
    if (setjmp(fail.back)) {
        jpeg_destroy_compress(&cinfo);
        fclose(f);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    // Must follow the input colour space, from which libjpeg derives its defaults, and precede the
    // quality and sampling settings, which it would overwrite.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    // Luma at 2x2 against chroma at 1x1 stores chroma at half size in both directions. The loop
    // below repeats each chroma sample over its 2x2 block, and libjpeg reduces it again.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&cinfo, TRUE);
    const uint8_t *chroma = luma + (size_t)width * height;
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        int r = (int)cinfo.next_scanline;
        // Mirroring picks the source row, and the chroma row follows from it: with height 1080,
        // output row 0 reads luma row 1079 and chroma row 539.
        int sr = vflip ? height - 1 - r : r;
        const uint8_t *yrow = luma + (size_t)sr * width;
        const uint8_t *crow = chroma + (size_t)(sr / 2) * width;
        for (int c = 0; c < width; c++) {
            int sc = hflip ? width - 1 - c : c;
            uint8_t *px = &row[(size_t)c * 3];
            px[0] = yrow[sc];
            // Rounding down to an even column finds the start of the chroma pair, so mirroring
            // never swaps its two samples. With width 1920 and hflip, column 0 reads luma 1919 and
            // chroma bytes 1918 and 1919.
            px[1] = crow[(sc / 2) * 2];
            px[2] = crow[(sc / 2) * 2 + 1];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    int rc = fclose(f) == 0 ? 0 : -1;
    return rc;
}

int yuv420p_to_jpeg(const char *path, int width, int height, int quality)
{
    // The stream's flip states are applied to the snapshot only for custom type 3; other types are
    // written unmirrored.
    bool board3 = krv_get_iav_custom_type() == 3;
    bool hflip = board3 && krv_get_stream_hflip_state() == 1;
    bool vflip = board3 && krv_get_stream_vflip_state() == 1;
    if (krv_nv12_to_jpeg(path, g_slots[0].addr, width, height, quality, hflip, vflip) < 0)
        return -1;
    // The finished snapshot appears whole, under its name, once the JPEG is complete.
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "cmd: mv %s %s\n", KRV_SNAPSHOT_TMP_JPG, KRV_SNAPSHOT_JPG);
    // A missing temporary file is accepted, because the JPEG may have been written under another
    // name. Only a path that becomes KRV_SNAPSHOT_TMP_JPG once ".jpg" is added produces the file
    // renamed here.
    if (rename(krv_cpath(KRV_SNAPSHOT_TMP_JPG), krv_cpath(KRV_SNAPSHOT_JPG)) != 0 && errno != ENOENT)
        return -1;
    return 0;
}
