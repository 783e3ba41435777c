// Query store: `name=value` pieces of a query text joined by '&'.
#include "config/kvstore/kv_entries.h"
#include "config/kvstore/kv_store.h"
#include "config/kvstore/kv_text.h"

#include <cstdlib>
#include <cstring>

namespace {

// dst needs room for max + 1 bytes, because the terminator follows up to max copied characters.
void copy_cut(char *dst, size_t max, const char *src, size_t len)
{
    if (len > max)
        len = max;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// One piece "name=value" (or a bare name, which is its own value). Over-long pieces, names
// and values are cut to their limits.
void split_piece(kv_request_t *req, const char *piece, size_t len)
{
    char buf[KV_REQUEST_PIECE_MAX + 1];
    copy_cut(buf, KV_REQUEST_PIECE_MAX, piece, len);
    char name[KV_REQUEST_NAME_MAX + 1];
    char value[KV_REQUEST_VALUE_MAX + 1];
    // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
    char *eq = strchr(buf, '=');
    copy_cut(name, KV_REQUEST_NAME_MAX, buf, eq ? (size_t)(eq - buf) : strlen(buf));
    copy_cut(value, KV_REQUEST_VALUE_MAX, eq ? eq + 1 : "", eq ? strlen(eq + 1) : 0);
    if (!name[0])
        return;
    // "a=" ends up here just like the bare "a": both store "a" under the name "a".
    if (!value[0]) {
        kv_request_put(req, name, name);
        return;
    }
    // Decoding follows the cut, so the 63-character limit counts undecoded text. The name is
    // stored undecoded.
    urldecode(value);
    kv_request_put(req, name, value);
}

} // namespace

kv_request_t *kv_request_new(void)
{
    kv_request_t *r = (kv_request_t *)calloc(1, sizeof(kv_request_t));
    if (!r)
        return nullptr;
    r->kind = KV_REQUEST_KIND;
    r->get = kv_request_get;
    r->next = kv_request_next;
    r->rewind = kv_request_rewind;
    r->put = kv_request_put;
    r->split = kv_request_split;
    return r;
}

void kv_request_free(kv_request_t *req)
{
    if (!req)
        return;
    kv_entries_free(req->entries, req->count);
    // Both pointers start as NULL from calloc; whatever is assigned to them must be heap memory,
    // since it is released here.
    free(req->path);
    free(req->pending);
    free(req);
}

kv_entry_t *kv_request_get(kv_request_t *req, const char *key)
{
    if (!req || !key)
        return nullptr;
    // Compares the texts with strcmp because key_len stays zero in the entries of this store.
    for (uint32_t i = 0; i < req->count; ++i)
        if (strcmp(req->entries[i]->key, key) == 0)
            return req->entries[i];
    return nullptr;
}

kv_entry_t *kv_request_next(kv_request_t *req)
{
    if (!req || req->iterator >= req->count)
        return nullptr;
    return req->entries[req->iterator++];
}

void kv_request_rewind(kv_request_t *req)
{
    if (req)
        req->iterator = 0;
}

int kv_request_put(kv_request_t *req, const char *key, const char *value)
{
    if (!req || !key || !value)
        return -1;
    // A repeated name gets its new value in place and keeps its position: "a=1&b=2&a=3" leaves a=3
    // ahead of b=2.
    kv_entry_t *e = kv_request_get(req, key);
    if (e) {
        kv_field_copy(e->value, value, strlen(value));
        return 0;
    }
    return kv_entries_append(&req->entries, &req->count, &req->capacity, key, value) ? 0 : -1;
}

int kv_request_split(kv_request_t *req, const char *text)
{
    if (!req || !text)
        return -1;
    // An empty piece, as in the middle of "a=1&&b=2", has no name and stores nothing.
    for (;;) {
        const char *amp = strchr(text, '&');
        size_t len = amp ? (size_t)(amp - text) : strlen(text);
        split_piece(req, text, len);
        if (!amp)
            return 0;
        text = amp + 1;
    }
}
