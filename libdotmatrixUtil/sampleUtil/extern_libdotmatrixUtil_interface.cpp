// The program's list of on-screen text items: its table, set-up, text updates and redraws,
// and the character-set wrappers.
#include "extern_libdotmatrixUtil_interface_item.h"

#include "util_function.h"
#include "util_libiconv.h"

#include <cstdlib>
#include <cstring>

// SAMPLE_DM_LOG_AS spells the same name out as a literal, so a rename has to be made in both
// places.
#define UTIL_MODULE "extern_libdotmatrixUtil_interface"

namespace {

// The texts are writable arrays because utf_str is a plain char pointer, which a string literal
// does not convert to. The list never frees them: DotMatrix_init_list works on copies.
char kText0[] = "Hello World参考点阵字库范例1";
char kText1[] = "Hello World参考点阵字库范例2";
char kText2[] = "Hello World参考点阵字库范例NTP_TIME";
char kText3[] = "Hello World参考点阵字库范例SDK_MAIN_TEXT";
char kText4[] = "Hello World参考点阵字库范例SDK_MAIN_DATE";
char kText5[] = "Hello World参考点阵字库范例SDK_SUB_TEXT";
char kText6[] = "Hello World参考点阵字库范例SDK_SUB_DATE";

// One item of the table: a full-screen 8-bit buffer, text value 255 on background 6, one
// line of 19 single-width cells, GB2312 with GBK-ordered glyphs; no text in GB2312 yet.
util_dotmatrix_t make_item(char *utf_str, bool large)
{
    // Members not set below start as zero or null. That includes setBitMap_callback, so displaying
    // an item gives -1 until a callback is set.
    util_dotmatrix_t it{};
    it.utf_str = utf_str;
    it.max_ascii = DOTMATRIX_ASCII_GLYPHS;
    // Both font tables, font_height and font_width have to change together, as the height and
    // width describe the glyph layout. font_width is the double-width cell; a single-width glyph
    // takes half of it, 24 or 12 pixels.
    it.ascii_font = large ? dotmatrix_font_ascii_24x36 : dotmatrix_font_ascii_12x24;
    it.gb_font = large ? dotmatrix_font_gb_48x36 : dotmatrix_font_gb_24x24;
    it.font_layout = DOTMATRIX_LAYOUT_GBK;
    it.font_height = large ? 36 : 24;
    it.font_width = large ? 48 : 24;
    it.pixel_format = DOTMATRIX_PIXEL_8;
    it.fg_color[0] = 0xFF;
    it.bg_color[0] = 6;
    it.width = 1920;
    it.height = 1080;
    it.maxLines = 1;
    it.maxRows = 19;
    it.end = 0x00;
    it.new_line = 0x0A;
    // 0x81 is the lowest lead byte of the GBK glyph order.
    it.limitdouble = 0x81;
    return it;
}

// The position in this table is the item index that callers use, so entries must not be reordered.
util_dotmatrix_t sample_dotmatrix_table[SAMPLE_DOTMATRIX_ITEMS] = {
    make_item(kText0, true),  make_item(kText1, false), make_item(kText2, true), make_item(kText3, true),
    make_item(kText4, true),  make_item(kText5, false), make_item(kText6, false),
};
// Its texts are static arrays, so this list must never be given to DotMatrix_exit_list, which
// frees the texts and the item array.
util_dotmatrix_list_t sample_dotmatrix_table_list = {sample_dotmatrix_table, SAMPLE_DOTMATRIX_ITEMS};

// The live list. It is empty until sample_list_dotmatrix_attr_init fills it with heap copies of
// the table, and empty again after the exit call.
util_dotmatrix_list_t sample_dotmatrix_list = {nullptr, 0};

// Replaces the item's UTF-8 (utf) or GB2312 text by a copy of str; convert = 1 then rebuilds
// the other one from it.
int32_t update_text(const char *caller, int32_t index, const char *str, int32_t convert, bool utf)
{
    // A null text is refused before the lookup, so the old text stays and nothing is logged.
    if (!str)
        return -1;
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // A reference to the member itself, so that the free and the new copy below act on the
        // item.
        char *&text = utf ? it->utf_str : it->gb_str;
        // str has to be separate from the item's stored text, because the old copy is released
        // before the new one is made.
        free(text);
        text = strdup(str);
        if (!text) {
            SAMPLE_DM_LOG_AS(caller, "error: malloc failed!\n");
            return -1;
        }
        // The result says only whether the new text was stored; a failed conversion shows in the
        // log. An empty str makes the converter return early, and the other copy then keeps its
        // earlier text.
        if (convert == 1) {
            if (utf)
                pDotMatrixFunc->DotMatrix_strUnicodeToGB2312(it);
            else
                pDotMatrixFunc->DotMatrix_strGB2312ToUnicode(it);
        }
        return 0;
    });
}

// The text update of the display_update functions: type 1 UTF-8, 2 GB2312 with its UTF-8
// copy, otherwise GB2312 alone.
void update_by_type(int32_t index, int32_t type, const char *text)
{
    // The update's result is not passed on. After a null text, for example, the display_update
    // functions redraw the item with the text it already has.
    if (type == 1)
        sample_dotmatrix_attr_update_utf_str(index, text, 1);
    else
        sample_dotmatrix_attr_update_gb_str(index, text, type == 2 ? 1 : 0);
}

// Lines and the longest line from the text's line breaks; bytes after the last break do not
// count and maxRows is never lowered.
void adapt_lines_rows(const char *caller, util_dotmatrix_t *it)
{
    if (!it->gb_str) {
        it->maxRows = 0;
        it->maxLines = 1;
    } else {
        it->maxLines = 1;
        int32_t last = 0;
        // The casts matter where char is signed: a byte from 0x80 up would otherwise turn negative
        // and never equal a control byte. Trail bytes in GBK start at 0x40, so the default 0x0A
        // cannot match inside a character.
        for (int32_t i = 0; it->gb_str[i] != '\0' && (uint8_t)it->gb_str[i] != it->end; ++i) {
            if ((uint8_t)it->gb_str[i] != it->new_line)
                continue;
            // With maxRows at 19, a first line of 24 bytes raises it to 24, and a later text with
            // a first line of 10 bytes leaves it at 24.
            if (i - last > it->maxRows)
                it->maxRows = i - last;
            it->maxLines += 1;
            last = i;
        }
    }
    SAMPLE_DM_LOG_AS(caller, "maxLines:%d, maxRows:%d\n", it->maxLines, it->maxRows);
}

} // namespace

std::recursive_mutex &sample_dotmatrix_lock(void)
{
    // A local static is built on first use, and C++ makes that thread-safe, so no start-up order
    // has to be kept.
    static std::recursive_mutex m;
    return m;
}

util_dotmatrix_t *sample_dotmatrix_item(int32_t index)
{
    // -1 is refused here too; only sample_dotmatrix_display takes it, as it does not go through
    // this lookup.
    if (!sample_dotmatrix_list.pdotmatrix || index < 0 || index >= sample_dotmatrix_list.num) {
        UTIL_SAMPLE_LOG("error: no dotmatrix item %d (items: %d)\n", index, sample_dotmatrix_list.num);
        return nullptr;
    }
    return &sample_dotmatrix_list.pdotmatrix[index];
}

int32_t sample_list_dotmatrix_attr_init(void)
{
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    // A repeated call frees the old list and copies the table again, so texts, attributes and
    // callbacks set since are lost. If the build fails the list is left empty, and calls by index
    // then give -1.
    pDotMatrixFunc->DotMatrix_init_list(&sample_dotmatrix_list, sample_dotmatrix_table, SAMPLE_DOTMATRIX_ITEMS);
    return 0;
}

int32_t sample_list_dotmatrix_attr_exit(void)
{
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    UTIL_SAMPLE_LOG("dotmatrix exit\n");
    pDotMatrixFunc->DotMatrix_exit_list(&sample_dotmatrix_list);
    // Comes after DotMatrix_exit_list, which still logs how many items it freed.
    pDotMatrixFunc->cfg->Func_dbgout_fclose_dbglog_fp();
    return 0;
}

// The address stays the same for the whole run, but the item array behind it is replaced by each
// init and freed by exit.
util_dotmatrix_list_t *sample_list_dotmatrix_attr_get_list(void) { return &sample_dotmatrix_list; }
// These are the templates: a change made here reaches the live items only at the next init.
util_dotmatrix_list_t *sample_list_dotmatrix_attr_get_table(void) { return &sample_dotmatrix_table_list; }

int32_t sample_dotmatrix_syslog_init(int32_t level)
{
    // Assigned, not added to, so an output mode chosen earlier is dropped.
    pDotMatrixFunc->cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_SYSLOG;
    pDotMatrixFunc->cfg->Func_dbgout_set_syslog_attr(level, 0);
    pDotMatrixFunc->cfg->Func_dbgout_set_time_attr(0, 0, 0);
    return 0;
}

int32_t sample_dotmatrix_dbglog_init(const char *path)
{
    pDotMatrixFunc->cfg->Func_dbgout_set_log_path(path);
    pDotMatrixFunc->cfg->Func_dbgout_set_enable(UTIL_DBGLOG_WRITE | UTIL_DBGLOG_STAMP);
    // -28800 is minus 8 * 3600 seconds, the offset of UTC + 8.
    pDotMatrixFunc->cfg->Func_dbgout_set_time_attr(-28800, 0, 254);
    return 0;
}

int32_t sample_dotmatrix_attr_update_utf_str(int32_t index, const char *str, int32_t convert)
{
    return update_text(__func__, index, str, convert, true);
}

int32_t sample_dotmatrix_attr_update_gb_str(int32_t index, const char *str, int32_t convert)
{
    return update_text(__func__, index, str, convert, false);
}

int32_t sample_dotmatrix_display_update_str(int32_t index, int32_t type, const char *text)
{
    // Held across both steps so that no other thread changes the item between update and redraw;
    // the inner calls lock again, which needs the recursive mutex. With index -1 the update fails
    // and the display redraws all items.
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    update_by_type(index, type, text);
    return sample_dotmatrix_display(index);
}

int32_t sample_dotmatrix_display_update_str_len(int32_t index, int32_t type, const char *text)
{
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    update_by_type(index, type, text);
    sample_dotmatrix_with_item(index, 0, [](util_dotmatrix_t *it) {
        // Bytes equal single-width cells because a double-width character has two bytes and fills
        // two cells: five letters and two Chinese characters give 9. Line breaks are counted as
        // well, and maxLines is left alone.
        it->maxRows = it->gb_str ? (int32_t)strlen(it->gb_str) : 0;
        return 0;
    });
    return sample_dotmatrix_display(index);
}

int32_t sample_dotmatrix_display_MaxLinesRowsAdapt_update_str(int32_t index, int32_t type, const char *text)
{
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    update_by_type(index, type, text);
    sample_dotmatrix_with_item(index, 0, [](util_dotmatrix_t *it) {
        // The name is written out because __func__ inside a lambda names the lambda's own call
        // operator.
        adapt_lines_rows("sample_dotmatrix_display_MaxLinesRowsAdapt_update_str", it);
        return 0;
    });
    return sample_dotmatrix_display(index);
}

int32_t sample_dotmatrix_setDisplayFunCallBack(int32_t index, util_dotmatrix_callback_t cb)
{
    const char *fn = __func__;
    return sample_dotmatrix_with_item(index, -1, [&](util_dotmatrix_t *it) {
        // Null is accepted and removes the callback; displays of the item then return -1.
        it->setBitMap_callback = cb;
        SAMPLE_DM_LOG_AS(fn, "index:%d, callback:%p\n", index, (void *)cb);
        return 0;
    });
}

int32_t sample_dotmatrix_display(int32_t index)
{
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    // The callback runs inside this call, on the same thread and with the lock held. It must not
    // call the list's init or exit, which would free the items while they are being displayed.
    int32_t r = pDotMatrixFunc->DotMatrix_display_list(&sample_dotmatrix_list, index);
    if (r != 0)
        UTIL_SAMPLE_LOG("dotmatrix error: display failed!!!\n");
    return r;
}

int32_t sample_iconv_utf8_to_gb2312(const char *in, uint32_t len, char *out, uint32_t size)
{
    // len and size have to fit in int32_t, or the casts turn them negative.
    return pIconvFunc->Iconv_code_utf8_to_gb2312(in, (int32_t)len, out, (int32_t)size);
}

int32_t sample_iconv_gb2312_to_utf8(const char *in, uint32_t len, char *out, uint32_t size)
{
    return pIconvFunc->Iconv_code_gb2312_to_utf8(in, (int32_t)len, out, (int32_t)size);
}

int32_t sample_iconv_mem_utf8_to_gb2312(const char *str, char **out)
{
    return pIconvFunc->Iconv_mem_strUnicodeToGB2312(str, out);
}

int32_t sample_iconv_mem_gb2312_to_utf8(const char *str, char **out)
{
    return pIconvFunc->Iconv_mem_strGB2312ToUnicode(str, out);
}
