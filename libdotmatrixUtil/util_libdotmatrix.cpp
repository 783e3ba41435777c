// The renderer's list of text items, the conversion of their texts and the display of items.
#include "util_libdotmatrix_internal.h"

#include "krv_log.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>

// Same steps and results as the character-set wrapper's converter, logging to the
// renderer's own target.
static int32_t DotMatrix_code_convert(const char *from, const char *to, const char *in, int32_t in_len, char *out,
                                      int32_t out_size)
{
    // iconv_open takes the target character set first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        DM_LOG("error: iconv_open: -1!!!\n");
        return -1;
    }
    // Zeroed first, so that a conversion that stops early still leaves a terminated text, provided
    // that a spare byte remains.
    memset(out, 0, (size_t)out_size);
    char *inp = const_cast<char *>(in);
    size_t in_left = (size_t)in_len, out_left = (size_t)out_size;
    char *outp = out;
    // iconv stops at the first character it cannot convert, and what it wrote before that stays in
    // out.
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == (size_t)-1) {
        DM_LOG("error: iconv failed!!!\n");
        iconv_close(cd);
        return -1;
    }
    iconv_close(cd);
    return 0;
}

static int32_t DotMatrix_strUnicodeToGB2312(util_dotmatrix_t *item)
{
    if (!item || !item->utf_str) {
        DM_LOG("error: utf_str is NULL!\n");
        return -1;
    }
    const int32_t len = (int32_t)strlen(item->utf_str);
    // An empty text returns before the free below, so the item keeps its earlier gb_str.
    if (len == 0) {
        DM_LOG("warning: utf_len is 0!\n");
        return -1;
    }
    DM_LOG("utf:%s, utf len:%d, gb malloc len;%d\n", item->utf_str, len, len + 1);
    free(item->gb_str);
    // A GB2312 character never takes more bytes than its UTF-8 form.
    item->gb_str = (char *)calloc((size_t)len + 1, 1);
    if (!item->gb_str) {
        DM_LOG("error: malloc failed!!!\n");
        return -1;
    }
    // The conversion's result is not passed on: if it stops midway, gb_str holds the part before
    // that character and the function still returns 0. Eleven letters and two Chinese characters
    // are 17 bytes in UTF-8, so the buffer has 18 and the result fills 15.
    DotMatrix_code_convert("utf-8", "gb2312", item->utf_str, len, item->gb_str, len + 1);
    DM_LOG("gb_length=%d\n", (int)strlen(item->gb_str));
    return 0;
}

static int32_t DotMatrix_strGB2312ToUnicode(util_dotmatrix_t *item)
{
    if (!item || !item->gb_str) {
        DM_LOG("error: gb_str is NULL!\n");
        return -1;
    }
    const int32_t len = (int32_t)strlen(item->gb_str);
    if (len == 0) {
        DM_LOG("warning: gb_len is 0\n");
        return -1;
    }
    // A two-byte GB2312 character takes at most three bytes in UTF-8.
    const int32_t size = len * 3 / 2 + 2;
    DM_LOG("gb len:%d, utf malloc max:%d\n", len, size);
    free(item->utf_str);
    item->utf_str = (char *)calloc((size_t)size, 1);
    if (!item->utf_str) {
        DM_LOG("error: malloc failed!!!\n");
        return -1;
    }
    // The two extra bytes cover the terminator and the rounding down of the division. For 15 bytes
    // the size is 24, while eleven letters and two Chinese characters need 17 and the terminator.
    DotMatrix_code_convert("gb2312", "utf-8", item->gb_str, len, item->utf_str, size);
    DM_LOG("utf:%s,len:%d\n", item->utf_str, (int)strlen(item->utf_str));
    return 0;
}

static int32_t DotMatrix_exit_list(util_dotmatrix_list_t *list)
{
    if (!list) {
        DM_LOG("error: pdmList is NULL!\n");
        return -1;
    }
    const int32_t num = list->num;
    // Frees through every pointer of every item, so the list must own them all on the heap.
    // Entries that init has not reached are zeroed by calloc, and freeing null does nothing.
    for (int32_t i = 0; list->pdotmatrix && i < num; ++i) {
        util_dotmatrix_t &it = list->pdotmatrix[i];
        free(it.utf_str);
        free(it.gb_str);
        free(it.mem_addr);
    }
    free(list->pdotmatrix);
    // With the pointer null and num at 0, a second exit finds nothing to free and init can build
    // the list again.
    list->pdotmatrix = nullptr;
    DM_LOG("free succeed, num;%d\n", num);
    list->num = 0;
    return 0;
}

// A copy of a text that may be null; false when the copy cannot be made.
static bool dup_text(const char *src, char **dst)
{
    *dst = src ? strdup(src) : nullptr;
    // A null source counts as success, because a table entry may lack one of its texts.
    return !src || *dst;
}

static int32_t DotMatrix_init_list(util_dotmatrix_list_t *list, const util_dotmatrix_t *table, int32_t count)
{
    if (!list || !table || count <= 0) {
        DM_LOG("error: pdmList or pdm is NULL, max:%d!!!\n", count);
        return -1;
    }
    if (list->pdotmatrix || list->num > 0)
        DotMatrix_exit_list(list);
    list->pdotmatrix = (util_dotmatrix_t *)calloc((size_t)count, sizeof(util_dotmatrix_t));
    if (!list->pdotmatrix) {
        DBG_ERR("error: malloc failed!!!!!");
        DM_LOG("error, malloc failed!!!\n");
        return -1;
    }
    // Set before the copying, so that DotMatrix_exit_list walks the whole array if a copy fails.
    list->num = count;
    DM_LOG("malloc succeed, dm num;%d\n", count);
    for (int32_t i = 0; i < count; ++i) {
        util_dotmatrix_t &it = list->pdotmatrix[i];
        it = table[i];
        it.mem_addr = nullptr;
        // The structure copy brought over the table's own pointers. They are cleared before
        // copying the texts, as a failure in the next step would otherwise make
        // DotMatrix_exit_list free the table's memory.
        it.utf_str = it.gb_str = nullptr;
        if (!dup_text(table[i].utf_str, &it.utf_str) || !dup_text(table[i].gb_str, &it.gb_str)) {
            DBG_ERR("error: malloc failed!!!!!");
            DM_LOG("error, malloc failed!!!\n");
            DotMatrix_exit_list(list);
            return -1;
        }
    }
    return 0;
}

static int32_t bytes_per_pixel(uint32_t pixel_format)
{
    switch (pixel_format) {
    case DOTMATRIX_PIXEL_8:
        return 1;
    case DOTMATRIX_PIXEL_ARGB1555:
        return 2;
    case DOTMATRIX_PIXEL_ARGB8888:
        return 4;
    // 0 marks an unknown format, which display_item refuses before it allocates anything.
    default:
        return 0;
    }
}

// Renders one item into a buffer of its own and hands it to the display callback. *fatal is
// set for the failures that stop a display of all items.
static int32_t display_item(util_dotmatrix_list_t *list, int32_t i, bool *fatal)
{
    static const char kOp[] = "DotMatrix_display_list";
    util_dotmatrix_t &it = list->pdotmatrix[i];
    const int32_t bpp = bytes_per_pixel(it.pixel_format);
    if (bpp == 0) {
        DM_LOG_AS(kOp, "error, not support pdmList->pdotmatrix[%d].pixel_format\n", i);
        *fatal = true;
        return -1;
    }
    // A finished pass leaves mem_addr null, so this frees only a buffer that is still attached to
    // the item.
    if (it.mem_addr) {
        DM_LOG_AS(kOp, "warning: old mem addr is not NULL, free it!!!\n");
        free(it.mem_addr);
    }
    // A negative size counts as empty; the renderer refuses it.
    const size_t pixels = (it.width > 0 && it.height > 0) ? (size_t)it.width * (size_t)it.height : 0;
    // malloc(0) may return null, which would look like a lack of memory, so an empty area asks for
    // one byte. A 1920 x 1080 item takes 2073600 bytes in the 8-bit format and four times that in
    // ARGB8888.
    it.mem_addr = malloc(pixels ? pixels * (size_t)bpp : 1);
    if (!it.mem_addr) {
        DM_LOG_AS(kOp, "error: mem_addr malloc failed!!\n");
        *fatal = true;
        return -1;
    }
    int32_t r = DotMatrix_stringConvert(&it);
    if (r < 0)
        DM_LOG_AS(kOp, "error: DotMatrix_stringConvert failed!!!\n");
    // A missing callback fails this item but is not fatal, so a display of all items goes on with
    // the next one.
    if (!it.setBitMap_callback) {
        r = -1;
        DM_LOG_AS(kOp, "error: pdmList->pdotmatrix[%d].setBitMap_callback is NULL!!!\n", i);
    }
    // The callback gets the pixels only after a rendering that returned 0. The buffer is freed as
    // soon as it returns, so it has to use or copy them before then.
    if (r == 0)
        it.setBitMap_callback(&it);
    free(it.mem_addr);
    it.mem_addr = nullptr;
    return r;
}

static int32_t DotMatrix_display_list(util_dotmatrix_list_t *list, int32_t dmIndex)
{
    if (!list) {
        DM_LOG("error: pdmList is NULL!\n");
        return -1;
    }
    // -1 passes this check even on an empty list; the null test below then stops it.
    if (dmIndex < -1 || dmIndex >= list->num) {
        DM_LOG("error: dmIndex=%d, outRange[-1, %d)!!!\n", dmIndex, list->num);
        return -1;
    }
    if (!list->pdotmatrix) {
        DM_LOG("error: pfreetype is NULL!!!\n");
        return -1;
    }
    const int32_t first = dmIndex == -1 ? 0 : dmIndex;
    const int32_t last = dmIndex == -1 ? list->num - 1 : dmIndex;
    int32_t r = 0;
    for (int32_t i = first; i <= last; ++i) {
        bool fatal = false;
        r = display_item(list, i, &fatal);
        // An unknown format or a lack of memory ends the whole run, and the items after it are not
        // drawn.
        if (fatal)
            return -1;
    }
    // For -1 this is the result of the last item; a failure of an earlier one that was not fatal
    // appears only in the log.
    return r;
}

// The entries are matched by position, so their order must follow the members of
// util_dotmatrix_ops_t. The functions are static, and other sources reach them through this table.
static const util_dotmatrix_ops_t util_dotmatrix_ops = {
    DotMatrix_strUnicodeToGB2312, DotMatrix_strGB2312ToUnicode, DotMatrix_init_list,
    DotMatrix_exit_list,          DotMatrix_display_list,       &util_dotmatrix_dbgout_cfg_ops,
};

const util_dotmatrix_ops_t *const pDotMatrixFunc = &util_dotmatrix_ops;
