// Key-value text store: a `key = value` text (the tracking settings /data/track.conf with
// dotted keys such as "tracking.area.enable") held as pairs in insertion order. A caller
// creates a store, parses one text into it, reads values by key and frees it again.
// A store belongs to the thread that made it; it has no lock.
#pragma once
#include <stdint.h>

#define KV_TEXT_MAX 255

typedef struct {
    char key[KV_TEXT_MAX + 1];
    char value[KV_TEXT_MAX + 1];
    uint8_t key_len;
    uint8_t value_len;
    uint8_t changed; // 1 when the last put of this key replaced its value with another one
} kv_entry_t;

typedef struct kv_store kv_store_t;
struct kv_store {
    kv_entry_t **entries; // insertion order, owned by the store
    uint32_t count;
    uint32_t capacity; // grows by 8 when full
    uint32_t iterator; // index of the entry that `next` returns
    kv_entry_t *(*get)(kv_store_t *store, const char *key);
    kv_entry_t *(*next)(kv_store_t *store);
    void (*rewind)(kv_store_t *store);
    int (*put)(kv_store_t *store, const char *key, const char *value);
};

// A key filter: keys to keep, ended by the entry whose `end` is 1.
typedef struct {
    const char *key;
    uint8_t key_len;
    uint8_t end;
} kv_key_filter_t;

kv_store_t *kv_store_new(void);
void kv_store_free(kv_store_t *store);

// The value of `key`, owned by the store; NULL when the store or the key is absent.
const char *kv_store_get(kv_store_t *store, const char *key);

// Splits `text` in place into lines and parses each; always 0.
int kv_store_parse_text(kv_store_t *store, const kv_key_filter_t *filter, char *text);
// -1 when the line is not an assignment, else 0 (also when the filter leaves the key out).
int kv_store_parse_line(kv_store_t *store, const kv_key_filter_t *filter, const char *line);
// Parses a file (a device path) line by line; a missing file stores nothing and gives 0.
int kv_store_parse_file(kv_store_t *store, const kv_key_filter_t *filter, const char *path);

// A filter over the caller's key texts (at most 255, each at most 255 characters long);
// NULL when the arguments do not fit. Freed with free().
kv_key_filter_t *kv_key_filter_new(const char *const *keys, int count);

// The filter index of the first entry (in store order) that changed and is in the filter;
// -1 when none or without a filter.
int kv_store_first_changed(kv_store_t *store, const kv_key_filter_t *filter);

kv_entry_t *kv_store_find(kv_store_t *store, const char *key);
kv_entry_t *kv_store_next(kv_store_t *store);
void kv_store_rewind(kv_store_t *store);
// 0, or -1 when the store is absent or memory runs out. Keys and values longer than 255
// characters are cut to 255.
int kv_store_put(kv_store_t *store, const char *key, const char *value);

// Query store: `name=value` pieces joined by '&'.
#define KV_REQUEST_KIND 3
#define KV_REQUEST_PIECE_MAX 127
#define KV_REQUEST_NAME_MAX 63
#define KV_REQUEST_VALUE_MAX 63

typedef struct kv_request kv_request_t;
struct kv_request {
    int kind;
    char *path;
    char *pending;
    kv_entry_t **entries;
    uint32_t count;
    uint32_t capacity;
    uint32_t iterator;
    kv_entry_t *(*get)(kv_request_t *req, const char *key);
    kv_entry_t *(*next)(kv_request_t *req);
    void (*rewind)(kv_request_t *req);
    int (*put)(kv_request_t *req, const char *key, const char *value);
    int (*split)(kv_request_t *req, const char *text);
};

kv_request_t *kv_request_new(void);
void kv_request_free(kv_request_t *req);
kv_entry_t *kv_request_get(kv_request_t *req, const char *key);
kv_entry_t *kv_request_next(kv_request_t *req);
void kv_request_rewind(kv_request_t *req);
int kv_request_put(kv_request_t *req, const char *key, const char *value);
int kv_request_split(kv_request_t *req, const char *text);
