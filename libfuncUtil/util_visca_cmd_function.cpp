/*
 * Keeps a table of command patterns, ranks them, prints them and hands a received frame to the
 * handler of the matching entry. Init copies the caller's entries into a table the list owns, and
 * handlers are attached afterwards because init clears them. Sorting writes only each entry's
 * index, which printing follows, while dispatch goes by array position. Exit frees the table and
 * leaves the list empty, ready for another init.
 */
#include "util_visca_cmd_function.h"

#include "util_function.h"

#include "krv_log.h"

#include <cstdlib>
#include <cstring>

#define UTIL_MODULE "util_visca_cmd_function"

// Pattern bytes of this value match any received byte.
static const uint8_t kWildcard = 0xFF;

// Names and descriptions are the caller's pointers and may be null, which %s must not be given.
static const char *nz(const char *s)
{
    return s ? s : "(null)";
}

// A received frame against one pattern: the length difference when the lengths differ,
// otherwise the first mismatching byte difference, 0 on a match (the contract of the
// common_base byte-pattern compare).
static void visca_cmd_free_entries(util_visca_cmd_list_t *list, int32_t built)
{
    // Only the first built entries own a command copy; during a failed init that is fewer than
    // list->num.
    for (int32_t i = 0; i < built; ++i)
        free(list->pvc[i].command);
    // The array goes last because the command pointers freed above are stored in it.
    free(list->pvc);
    list->pvc = nullptr;
    list->num = 0;
}

static int32_t Func_visca_cmd_exit_list_function(util_visca_cmd_list_t *list)
{
    if (!list) {
        UTIL_LOG("error: pcmdList is NULL!\n");
        return -1;
    }
    // Saved for the log line, since freeing the entries sets num to 0.
    int32_t old = list->num;
    if (list->pvc)
        visca_cmd_free_entries(list, list->num);
    list->num = 0;
    UTIL_LOG("free succeed, num;%d\n", old);
    return 0;
}

// Shared failure exit of init: built is the number of entries whose command was already copied, 0
// when the array itself could not be allocated. The list ends up empty and the result is -1.
static int32_t visca_cmd_malloc_failed(util_visca_cmd_list_t *list, int32_t built)
{
    DBG_ERR("error: malloc failed!!!!!\n");
    UTIL_LOG("error, malloc failed!!!\n");
    if (list->pvc)
        visca_cmd_free_entries(list, built);
    return -1;
}

static int32_t Func_visca_cmd_init_list_function(util_visca_cmd_list_t *list, const util_visca_cmd_t *pvc, int32_t max)
{
    if (!list || !pvc || max < 1) {
        UTIL_LOG("error: pcmdList or pvc is NULL, max:%d!!!\n", max);
        return -1;
    }
    // Reads the old pointer, so a list must be zeroed before its first init. A previous table is
    // freed before the input is read, so pvc must not point into it.
    if (list->pvc)
        Func_visca_cmd_exit_list_function(list);
    list->pvc = (util_visca_cmd_t *)calloc((size_t)max, sizeof(util_visca_cmd_t));
    if (!list->pvc)
        return visca_cmd_malloc_failed(list, 0);
    list->num = max;
    UTIL_LOG("malloc succeed, vc num;%d\n", max);
    for (int32_t i = 0; i < max; ++i) {
        const util_visca_cmd_t *in = &pvc[i];
        util_visca_cmd_t *e = &list->pvc[i];
        if (!in->command) {
            DBG_ERR("error: pvc[%d].command is NULL!!!!!\n", i);
            UTIL_LOG("error: pvc[%d].command is NULL!!!!!\n", i);
            // Entry i has no copy yet, so only entries 0 to i - 1 are released; one bad entry
            // drops the whole table.
            visca_cmd_free_entries(list, i);
            return -1;
        }
        size_t n = in->length > 0 ? (size_t)in->length : 0;
        // malloc(0) may return null, which would look like a failure, so an empty pattern still
        // gets one byte.
        e->command = (uint8_t *)malloc(n ? n : 1);
        if (!e->command)
            return visca_cmd_malloc_failed(list, i);
        if (n)
            memcpy(e->command, in->command, n);
        e->length = in->length;
        e->priority = in->priority;
        e->type = in->type;
        e->description = in->description;
        e->name = in->name;
        e->index = i;
        e->pfun = nullptr;
    }
    return 0;
}

// A null pfun detaches the handler; a frame matching that entry then makes dispatch return -3.
static int32_t Func_visca_cmd_set_pfun_function(util_visca_cmd_t *pvc, util_visca_cmd_pfun_t pfun)
{
    if (!pvc)
        return -1;
    pvc->pfun = pfun;
    return 0;
}

// Dispatch: the first entry in array order whose pattern matches the frame gets it.
static int32_t Func_visca_cmd_callback_function(util_visca_cmd_list_t *list, const uint8_t *data, int32_t len,
                                                intptr_t arg)
{
    if (!list || !list->pvc || (!data && len > 0))
        return -2;
    // Sorting does not change this order, so where patterns overlap, the more specific one must
    // come earlier in the input array.
    for (int32_t i = 0; i < list->num; ++i) {
        util_visca_cmd_t *e = &list->pvc[i];
        if (e->length != len || pUtilFunc->common_base->Func_cmd_compare(data, len, e->command, e->length) != 0)
            continue;
        if (e->pfun)
            return e->pfun(e, arg);
        UTIL_LOG("Func_visca_cmd_callback_function failed! name=%s, func=NULL\n", nz(e->name));
        DBG_ERR("Func_visca_cmd_callback_function failed! name=%s, func=NULL\n", nz(e->name));
        // A match without a handler ends the search; later entries that also match are not tried.
        // -2 means bad arguments or no match.
        return -3;
    }
    return -2;
}

// Order of two entries. A wildcard before the last compared position ranks above every
// concrete byte; a 0xFF at the last compared position is the shorter command's terminator
// and ranks below.
static int32_t Func_visca_cmd_compare_function(const util_visca_cmd_t *a, const util_visca_cmd_t *b)
{
    // A null entry gives 0, so the check below returns before either pointer is used.
    int32_t n = (a && b) ? (a->length < b->length ? a->length : b->length) : 0;
    if (n < 2 || !a->command || !b->command) {
        DBG_ERR("Func_visca_cmd_compare_function: count less than 2\n");
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        // With 81 FF 01 against 81 05 01, the FF at position 1 is not last, so the result is 3 and
        // the wildcard ranks above. With 81 09 FF against 81 09 04 FF, n is 3 and the FF at
        // position 2 is last, so the result is -2 and the shorter command ranks below.
        uint8_t x = a->command[i], y = b->command[i];
        bool last = (i == n - 1);
        if (x < y)
            return y == kWildcard ? (last ? 2 : -3) : -1;
        if (x > y)
            return x == kWildcard ? (last ? -2 : 3) : 1;
    }
    // Reached only when all shared bytes are equal; then the longer command ranks above.
    if (a->length == b->length)
        return 0;
    return a->length < b->length ? -1 : 1;
}

// Ranks the entries in place (they are not moved): the top entry gets index num - 1.
static int32_t Func_visca_cmd_sort_list_function(util_visca_cmd_list_t *list)
{
    if (!list || !list->pvc)
        return 0;
    util_visca_cmd_t *e = list->pvc;
    int32_t count = list->num;
    // -1 marks an entry as not yet ranked, so ranks from init or an earlier sort must be cleared
    // first.
    for (int32_t i = 0; i < count; ++i)
        e[i].index = -1;
    for (int32_t r = 0; r < count; ++r) {
        int32_t j = 0;
        // Climbs from the first unranked entry to the next later unranked one that ranks above it,
        // until none does. Equal entries do not move j, so the earlier one gets the higher index.
        while (j < count - 1) {
            if (e[j].index != -1) {
                j++;
                continue;
            }
            int32_t k = j + 1;
            while (k < count && (e[k].index != -1 || Func_visca_cmd_compare_function(&e[j], &e[k]) >= 0))
                k++;
            if (k == count)
                break;
            j = k;
        }
        // If three entries rank low, high, middle in array order, the rounds pick positions 1, 2
        // and 0, giving the indexes 0, 2, 1.
        e[j].index = count - 1 - r;
        UTIL_LOG("max:%d, index:%d\n", j, e[j].index);
    }
    return 0;
}

// A plain line: the library log target without the module prefix.
#define VISCA_PLAIN(fmt, ...) \
    pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(), fmt, ##__VA_ARGS__)

// The command bytes as text, in lines that fit the log formatter (222 characters each).
static void visca_cmd_print_bytes(const util_visca_cmd_t *e)
{
    static const int kLine = 222;
    // Six characters for each of 256 bytes, plus the terminator.
    char work[6 * 256 + 1];
    memset(work, 0, sizeof work);
    if (e->command)
        pUtilFunc->dbgout->Func_dbgout_cmdToStr(e->command, (uint8_t)e->length, work);
    // The first line also holds the name and " = ". A four-letter name leaves 222 - 7 = 215
    // characters, so 500 characters of text are split into 215, 222 and 63.
    int first = kLine - (e->name ? (int)strlen(e->name) + 3 : 0);
    // A name of 220 characters or more leaves no room; printf takes a negative precision as none
    // and would print the whole text.
    if (first < 0)
        first = 0;
    int total = (int)strlen(work);
    if (first > total)
        first = total;
    VISCA_PLAIN("%s = %.*s\n", nz(e->name), first, work);
    for (int at = first; at < total; at += kLine)
        VISCA_PLAIN("%.*s\n", kLine, work + at);
}

static void visca_cmd_print_entry(const util_visca_cmd_t *e, int32_t flag)
{
    if (flag & UTIL_VISCA_PRINT_INFO)
        UTIL_LOG("index:%d, name=%s, priority=%d, type=%d, len=%d\n", e->index, nz(e->name), e->priority, e->type,
                 e->length);
    if (flag & UTIL_VISCA_PRINT_PFUN) {
        if (e->pfun)
            UTIL_LOG("name=%s, pfun: %p\n", nz(e->name), (void *)e->pfun);
        else
            UTIL_LOG("warning: name=%s, pfun: NULL\n", nz(e->name));
    }
    if (flag & UTIL_VISCA_PRINT_DES)
        VISCA_PLAIN("//%s des: %s\n", nz(e->name), nz(e->description));
    if (flag & UTIL_VISCA_PRINT_CMD)
        visca_cmd_print_bytes(e);
}

// Prints the entries in index order, for each index the first entry (array order) holding it.
static int32_t Func_visca_cmd_print_list_function(const util_visca_cmd_list_t *list, int32_t flag)
{
    if (!list || !list->pvc)
        return 0;
    // Index 0 is the lowest rank after a sort, so the top entry prints last. An entry whose index
    // is outside 0 to num - 1 is not printed.
    for (int32_t idx = 0; idx < list->num; ++idx) {
        for (int32_t i = 0; i < list->num; ++i) {
            if (list->pvc[i].index == idx) {
                visca_cmd_print_entry(&list->pvc[i], flag);
                break;
            }
        }
    }
    return 0;
}

// Filled by position, so the order must follow the struct. Exit and sort have the same signature,
// and swapping them would still compile.
const util_visca_cmd_ops_t util_visca_cmd_ops = {
    Func_visca_cmd_compare_function,    Func_visca_cmd_set_pfun_function,  Func_visca_cmd_init_list_function,
    Func_visca_cmd_exit_list_function,  Func_visca_cmd_sort_list_function, Func_visca_cmd_print_list_function,
    Func_visca_cmd_callback_function,
};
