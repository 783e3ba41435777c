// Open-addressing hash table with linear probing and backward-shift deletion.
#include "stream/hash_table.h"

#include <cstdlib>
#include <cstring>

// Computes h * 33 + byte from 5381, wrapping at 64 bits: "a" gives 5381 * 33 + 97 = 177670. Bytes
// are read as unsigned, so the result does not depend on the signedness of char.
uint64_t hash_string_djb2(const void *key)
{
    uint64_t h = 5381;
    for (const unsigned char *p = static_cast<const unsigned char *>(key); *p; p++)
        h = h * 33 + *p;
    return h;
}

int hash_string_equal(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// The cast to 32 bits stops sign extension: -1 hashes to 4294967295.
uint64_t hash_int_identity(const void *key)
{
    return (uint32_t) * static_cast<const int32_t *>(key);
}

int hash_int_equal(const void *a, const void *b)
{
    return *static_cast<const int32_t *>(a) == *static_cast<const int32_t *>(b);
}

hash_table_t *hash_table_create(hash_fn hash, hash_equal_fn equal, uint64_t capacity, int owns)
{
    if (!hash || !equal)
        return nullptr;
    // An even capacity is raised by one, so 0 becomes 1 and the modulo in probe never divides by
    // zero.
    if (capacity % 2 == 0)
        capacity += 1;
    auto *t = static_cast<hash_table_t *>(calloc(1, sizeof(hash_table_t)));
    if (!t)
        return nullptr;
    t->slots = static_cast<hash_entry_t *>(calloc(capacity, sizeof(hash_entry_t)));
    if (!t->slots) {
        free(t);
        return nullptr;
    }
    t->capacity = t->min_capacity = capacity;
    t->hash = hash;
    t->equal = equal;
    t->owns = owns ? 1 : 0;
    return t;
}

// Frees the slots and the table but no keys or values, even when the table owns them. resize
// depends on this, because the new table holds the same pointers by then; an owner clears the
// table first.
void hash_table_destroy(hash_table_t **table)
{
    if (!table || !*table)
        return;
    free((*table)->slots);
    free(*table);
    *table = nullptr;
}

// Empties each slot but keeps the capacity, so the table can be filled again without an
// allocation.
void hash_table_clear(hash_table_t **table)
{
    hash_table_t *t = *table;
    for (uint64_t i = t->capacity; i-- > 0;) {
        if (t->owns && t->slots[i].key) {
            free(t->slots[i].key);
            free(t->slots[i].value);
        }
        t->slots[i].key = t->slots[i].value = nullptr;
    }
    t->count = 0;
}

namespace
{

// The slot of the key, or of the first empty slot on its probe path.
uint64_t probe(const hash_table_t *t, const void *key)
{
    // The walk ends at the key or at an empty slot, so the table must keep a free slot for a
    // missing key to be noticed.
    uint64_t i = t->hash(key) % t->capacity;
    while (t->slots[i].key && !t->equal(t->slots[i].key, key))
        i = (i + 1) % t->capacity;
    return i;
}

// Builds the new table completely before the old one is released, so on failure the caller's table
// is unchanged.
int resize(hash_table_t **table, uint64_t capacity)
{
    hash_table_t *old = *table;
    hash_table_t *t = hash_table_create(old->hash, old->equal, capacity, old->owns);
    if (!t)
        return 1;
    // hash_table_create set the minimum to the new capacity; without the old value a grown table
    // could not shrink again.
    t->min_capacity = old->min_capacity;
    if (hash_table_rehash(t, old) != 0) {
        hash_table_destroy(&t);
        return 1;
    }
    hash_table_destroy(&old);
    *table = t;
    return 0;
}

} // namespace

int hash_table_rehash(hash_table_t *dst, const hash_table_t *src)
{
    if (dst->capacity < src->count)
        return 1;
    // Entries go straight into their slots: no growth can happen while rehashing.
    for (uint64_t i = src->capacity; i-- > 0;) {
        if (!src->slots[i].key)
            continue;
        uint64_t j = probe(dst, src->slots[i].key);
        // A key already in dst is overwritten and not counted twice.
        if (!dst->slots[j].key)
            dst->count++;
        dst->slots[j] = src->slots[i];
    }
    return 0;
}

int hash_table_grow(hash_table_t **table)
{
    // Doubling plus one keeps the capacity odd, as in 7 to 15.
    return resize(table, (*table)->capacity * 2 + 1);
}

int hash_table_shrink(hash_table_t **table)
{
    hash_table_t *t = *table;
    if (t->capacity == t->min_capacity)
        return 2;
    uint64_t c = t->capacity / 2;
    if (c < t->min_capacity)
        c = t->min_capacity;
    // Halving can give an even number: 13 becomes 6, which is raised to 7.
    if (c % 2 == 0)
        c += 1;
    return resize(table, c);
}

int hash_table_put(hash_table_t **table, void *key, void *value)
{
    hash_table_t *t = *table;
    uint64_t i = probe(t, key);
    if (!t->slots[i].key) {
        t->count++;
    } else if (t->owns) {
        // The table owns the entry it replaces: its old key and value are released.
        if (t->slots[i].value != value)
            free(t->slots[i].value);
        // Comparing pointers first keeps a repeated put of the same key from storing memory that
        // was just freed.
        if (t->slots[i].key != key)
            free(t->slots[i].key);
    }
    t->slots[i].key = key;
    t->slots[i].value = value;
    // With 7 slots, 5 entries (0.71) stay and the 6th (0.86) grows the table to 15. The entry is
    // already stored, so a result of 1 means only that the growth failed.
    if ((double)t->count / (double)t->capacity > 0.75)
        return hash_table_grow(table);
    return 0;
}

void *hash_table_get(hash_table_t **table, const void *key)
{
    hash_table_t *t = *table;
    uint64_t i = probe(t, key);
    return t->slots[i].key ? t->slots[i].value : nullptr;
}

int hash_table_remove(hash_table_t **table, const void *key)
{
    hash_table_t *t = *table;
    uint64_t hole = probe(t, key);
    if (!t->slots[hole].key)
        return 0;
    if (t->owns) {
        free(t->slots[hole].key);
        free(t->slots[hole].value);
    }
    t->slots[hole].key = t->slots[hole].value = nullptr;
    t->count--;
    // Code 2 means no resize took place and the gap must be closed below. After a successful
    // shrink the rehash has placed each entry anew, so there is no gap.
    if ((double)t->count / (double)t->capacity < 0.25) {
        int r = hash_table_shrink(table);
        if (r != 2)
            return r;
    }
    // Backward shift: entries after the hole move back where their probe path allows.
    uint64_t r = (hole + 1) % t->capacity;
    // A lookup stops at the first empty slot, so a gap would hide entries behind it. With 7 slots
    // and integer keys 1, 8 and 15 in slots 1 to 3, removing 1 moves 8 to slot 1 and 15 to slot 2.
    while (t->slots[r].key) {
        uint64_t h = t->hash(t->slots[r].key) % t->capacity;
        // h lies cyclically in (hole, r]: the entry stays.
        bool stays = hole <= r ? (h > hole && h <= r) : (h > hole || h <= r);
        if (!stays) {
            t->slots[hole] = t->slots[r];
            t->slots[r].key = t->slots[r].value = nullptr;
            hole = r;
        }
        r = (r + 1) % t->capacity;
    }
    return 0;
}
