// The entry array shared by the key-value store and the query store (internal).
#pragma once
#include "config/kvstore/kv_store.h"

#include <stddef.h>

// Copies at most 255 characters of `text` (of length `len`) into a 256-byte field and
// returns the length copied.
uint8_t kv_field_copy(char *field, const char *text, size_t len);

// Appends a new zeroed entry with key and value, growing the array by 8 slots when full;
// the entry, or NULL when memory runs out.
kv_entry_t *kv_entries_append(kv_entry_t ***entries, uint32_t *count, uint32_t *capacity, const char *key,
                              const char *value);

void kv_entries_free(kv_entry_t **entries, uint32_t count);
