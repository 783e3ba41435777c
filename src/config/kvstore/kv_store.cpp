/*
 * Parses assignment lines into an ordered list of key-value entries and reports which watched key
 * changed. Text and file parsing both hand single lines to the line parser, which cuts, trims and
 * filters them before the put; the put looks the key up and either overwrites its entry or appends
 * one. The entry helpers also serve the query store, which does without the stored lengths.
 * Changes show only from a key's second put on, so a store has to be filled before a later parse
 * can reveal them.
 */
#include "config/kvstore/kv_store.h"

#include "config/kvstore/kv_entries.h"
#include "config/kvstore/kv_text.h"
#include "krv_path.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define KV_FILE_PIECE 512 // a file line is parsed in pieces of at most 511 characters

namespace {

// Stops counting at 255, so the result always fits the uint8_t length fields.
size_t cut_len(const char *s)
{
    return strnlen(s, KV_TEXT_MAX);
}

// The first filter entry whose key has the given text, or NULL.
const kv_key_filter_t *filter_match(const kv_key_filter_t *filter, const char *key, size_t len)
{
    // The length is compared first, so a key that is merely the beginning of a filter key does not
    // match. A NULL filter matches nothing here; callers handle that case themselves.
    for (const kv_key_filter_t *f = filter; f && !f->end; ++f)
        if (f->key_len == len && memcmp(f->key, key, len) == 0)
            return f;
    return nullptr;
}

} // namespace

uint8_t kv_field_copy(char *field, const char *text, size_t len)
{
    if (len > KV_TEXT_MAX)
        len = KV_TEXT_MAX;
    // Clearing the whole field supplies the terminator and removes the tail of a longer old value.
    // It also means that text must not point into field.
    memset(field, 0, KV_TEXT_MAX + 1);
    memcpy(field, text, len);
    return (uint8_t)len;
}

kv_entry_t *kv_entries_append(kv_entry_t ***entries, uint32_t *count, uint32_t *capacity, const char *key,
                              const char *value)
{
    if (*count == *capacity) {
        // Capacity goes 0, 8, 16 and so on; realloc of the initial NULL acts as malloc. The result
        // is held apart so that the old array survives a failure. Only the pointers move: entries
        // are allocated singly, so those already handed out stay valid.
        kv_entry_t **grown = (kv_entry_t **)realloc(*entries, (*capacity + 8) * sizeof(kv_entry_t *));
        if (!grown)
            return nullptr;
        *entries = grown;
        *capacity += 8;
    }
    kv_entry_t *e = (kv_entry_t *)calloc(1, sizeof(kv_entry_t));
    if (!e)
        return nullptr;
    kv_field_copy(e->key, key, cut_len(key));
    kv_field_copy(e->value, value, cut_len(value));
    (*entries)[(*count)++] = e;
    return e;
}

void kv_entries_free(kv_entry_t **entries, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        free(entries[i]);
    free(entries);
}

kv_store_t *kv_store_new(void)
{
    kv_store_t *s = (kv_store_t *)calloc(1, sizeof(kv_store_t));
    if (!s)
        return nullptr;
    s->get = kv_store_find;
    s->next = kv_store_next;
    s->rewind = kv_store_rewind;
    s->put = kv_store_put;
    return s;
}

void kv_store_free(kv_store_t *store)
{
    if (!store)
        return;
    kv_entries_free(store->entries, store->count);
    free(store);
}

kv_entry_t *kv_store_find(kv_store_t *store, const char *key)
{
    if (!store || !key)
        return nullptr;
    // The key is cut just as the put cuts it, so an over-long key still finds its entry.
    size_t len = cut_len(key);
    for (uint32_t i = 0; i < store->count; ++i) {
        kv_entry_t *e = store->entries[i];
        if (e->key_len == len && memcmp(e->key, key, len) == 0)
            return e;
    }
    return nullptr;
}

const char *kv_store_get(kv_store_t *store, const char *key)
{
    kv_entry_t *e = kv_store_find(store, key);
    return e ? e->value : nullptr;
}

// The position belongs to the store, so two interleaved walks would skip entries for each other.
// At the end it stays put until a rewind.
kv_entry_t *kv_store_next(kv_store_t *store)
{
    if (!store || store->iterator >= store->count)
        return nullptr;
    return store->entries[store->iterator++];
}

void kv_store_rewind(kv_store_t *store)
{
    if (store)
        store->iterator = 0;
}

int kv_store_put(kv_store_t *store, const char *key, const char *value)
{
    if (!store || !key || !value)
        return -1;
    size_t vlen = cut_len(value);
    kv_entry_t *e = kv_store_find(store, key);
    if (e) {
        // Must run before the copy overwrites the old value. Putting "1" over "1" resets the flag
        // to 0, even if an earlier put had set it.
        e->changed = e->value_len != vlen || memcmp(e->value, value, vlen) != 0;
        e->value_len = kv_field_copy(e->value, value, vlen);
        return 0;
    }
    e = kv_entries_append(&store->entries, &store->count, &store->capacity, key, value);
    if (!e)
        return -1;
    // The append leaves both lengths zero, and the lookup compares key_len; without this the key
    // would not be found and its next put would add a duplicate.
    e->key_len = (uint8_t)cut_len(key);
    e->value_len = (uint8_t)vlen;
    return 0;
}

int kv_store_parse_line(kv_store_t *store, const kv_key_filter_t *filter, const char *line)
{
    // Requiring a letter first rejects blank lines, indented lines and those starting with '#'.
    if (!store || !line || !isalpha((unsigned char)line[0]))
        return -1;
    const char *eq = strchr(line, '=');
    if (!eq)
        return -1;
    char key[KV_TEXT_MAX + 1];
    char value[KV_TEXT_MAX + 1];
    kv_field_copy(key, line, (size_t)(eq - line));
    kv_field_copy(value, eq + 1, strlen(eq + 1));
    trim(key, nullptr);
    trim(value, nullptr);
    if (!filter) {
        kv_store_put(store, key, value);
        return 0;
    }
    const kv_key_filter_t *f = filter_match(filter, key, strlen(key));
    if (f)
        kv_store_put(store, f->key, value);
    return 0;
}

int kv_store_parse_text(kv_store_t *store, const kv_key_filter_t *filter, char *text)
{
    if (!text)
        return 0;
    char *save = nullptr;
    // strtok_r overwrites the newlines with zero bytes, so text must be writable. Lines that are
    // not assignments are passed over.
    for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save))
        kv_store_parse_line(store, filter, line);
    return 0;
}

int kv_store_parse_file(kv_store_t *store, const kv_key_filter_t *filter, const char *path)
{
    if (!store || !path)
        return -1;
    FILE *f = fopen(krv_cpath(path), "r");
    if (!f)
        return errno == ENOENT ? 0 : -1;
    char piece[KV_FILE_PIECE];
    while (fgets(piece, sizeof piece, f))
        kv_store_parse_line(store, filter, piece);
    fclose(f);
    return 0;
}

kv_key_filter_t *kv_key_filter_new(const char *const *keys, int count)
{
    if ((!keys && count > 0) || count < 0 || count > 255)
        return nullptr;
    // The extra slot holds the end mark. With count 0 the filter keeps no key at all, whereas a
    // NULL filter keeps every key.
    kv_key_filter_t *filter = (kv_key_filter_t *)calloc((size_t)count + 1, sizeof(kv_key_filter_t));
    if (!filter)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        size_t len = keys[i] ? strlen(keys[i]) : 0;
        if (!keys[i] || len > KV_TEXT_MAX) {
            free(filter);
            return nullptr;
        }
        // The text is borrowed, not copied: the caller's keys must outlive the filter.
        filter[i].key = keys[i];
        filter[i].key_len = (uint8_t)len;
    }
    filter[count].end = 1;
    return filter;
}

int kv_store_first_changed(kv_store_t *store, const kv_key_filter_t *filter)
{
    if (!store || !filter)
        return -1;
    for (uint32_t i = 0; i < store->count; ++i) {
        const kv_entry_t *e = store->entries[i];
        if (!e->changed)
            continue;
        const kv_key_filter_t *f = filter_match(filter, e->key, e->key_len);
        // The offset equals the key's index in the array given to kv_key_filter_new: with keys "a"
        // and "b", a changed "b" gives 1. The flag is not cleared, so asking again gives the same
        // answer until another put.
        if (f)
            return (int)(f - filter);
    }
    return -1;
}
