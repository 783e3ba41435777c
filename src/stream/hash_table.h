// A small hash table with open addressing and linear probing, keyed through caller-given hash
// and equality functions, with callbacks for zero-terminated string keys and 32-bit integer
// keys. Operations that may replace the table take a pointer to the caller's table pointer.
#pragma once
#include <cstdint>

typedef uint64_t (*hash_fn)(const void *key);
typedef int (*hash_equal_fn)(const void *a, const void *b);

struct hash_entry_t {
    void *key; // null: empty slot
    void *value;
};

struct hash_table_t {
    uint64_t count;
    uint64_t capacity; // always odd
    uint64_t min_capacity;
    hash_fn hash;
    hash_equal_fn equal;
    hash_entry_t *slots;
    uint8_t owns; // release key and value of removed or cleared entries
};

uint64_t hash_string_djb2(const void *key);
int hash_string_equal(const void *a, const void *b);
uint64_t hash_int_identity(const void *key);
int hash_int_equal(const void *a, const void *b);

hash_table_t *hash_table_create(hash_fn hash, hash_equal_fn equal, uint64_t capacity, int owns);
void hash_table_destroy(hash_table_t **table);
void hash_table_clear(hash_table_t **table);
int hash_table_put(hash_table_t **table, void *key, void *value);
void *hash_table_get(hash_table_t **table, const void *key);
int hash_table_remove(hash_table_t **table, const void *key);
int hash_table_grow(hash_table_t **table);
int hash_table_shrink(hash_table_t **table); // 0 shrunk, 1 out of memory, 2 already at the minimum
int hash_table_rehash(hash_table_t *dst, const hash_table_t *src);
