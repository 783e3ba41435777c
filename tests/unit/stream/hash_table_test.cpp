// The generic hash table: growth at a load above 0.75, no shrinking below the first capacity,
// probe clusters intact after removals, replacement of an existing key.
#include "stream/hash_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

TEST(HashTable, GrowsAtTheSeventhEntryOfNine)
{
    hash_table_t *t = hash_table_create(hash_int_identity, hash_int_equal, 8, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->capacity, 9u);
    std::vector<int32_t> keys(7);
    for (int i = 0; i < 7; i++) {
        keys[i] = i;
        EXPECT_EQ(hash_table_put(&t, &keys[i], &keys[i]), 0);
        EXPECT_EQ(t->capacity, i < 6 ? 9u : 19u) << i;
    }
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(hash_table_get(&t, &keys[i]), &keys[i]);
    EXPECT_EQ(t->min_capacity, 9u);
    hash_table_destroy(&t);
    EXPECT_EQ(t, nullptr);
}

TEST(HashTable, RemoveAtTheMinimumNeverShrinks)
{
    hash_table_t *t = hash_table_create(hash_int_identity, hash_int_equal, 9, 0);
    int32_t k[3] = {1, 2, 3};
    for (int32_t &x : k)
        hash_table_put(&t, &x, &x);
    for (int32_t &x : k)
        EXPECT_EQ(hash_table_remove(&t, &x), 0);
    EXPECT_EQ(t->capacity, 9u);
    EXPECT_EQ(t->count, 0u);
    int32_t absent = 77;
    EXPECT_EQ(hash_table_remove(&t, &absent), 0);
    hash_table_destroy(&t);
}

TEST(HashTable, ClusterSurvivesRemovalOfItsFirstKey)
{
    hash_table_t *t = hash_table_create(hash_int_identity, hash_int_equal, 101, 0);
    // 0, 101, 202, 303 share home slot 0; 1 and 102 collide into the cluster too.
    std::vector<int32_t> k = {0, 101, 202, 1, 303, 102, 100};
    for (int32_t &x : k)
        hash_table_put(&t, &x, &x);
    EXPECT_EQ(hash_table_remove(&t, &k[0]), 0);
    for (size_t i = 1; i < k.size(); i++)
        EXPECT_EQ(hash_table_get(&t, &k[i]), &k[i]) << k[i];
    EXPECT_EQ(hash_table_get(&t, &k[0]), nullptr);
    EXPECT_EQ(hash_table_remove(&t, &k[3]), 0);
    for (size_t i : {1, 2, 4, 5, 6})
        EXPECT_EQ(hash_table_get(&t, &k[i]), &k[i]) << k[i];
    hash_table_destroy(&t);
}

TEST(HashTable, StringKeysOwnedReplaceAndShrink)
{
    EXPECT_EQ(hash_string_djb2(""), 5381u);
    EXPECT_EQ(hash_string_djb2("a"), 5381u * 33 + 'a');
    hash_table_t *t = hash_table_create(hash_string_djb2, hash_string_equal, 3, 1);
    for (int i = 0; i < 40; i++)
        hash_table_put(&t, strdup(("key" + std::to_string(i)).c_str()), strdup(std::to_string(i).c_str()));
    EXPECT_EQ(t->count, 40u);
    uint64_t grown = t->capacity;
    EXPECT_GT(grown, 40u);
    // The same key again: the value is replaced, the count stays.
    char *old_key = nullptr;
    for (uint64_t i = 0; i < t->capacity; i++)
        if (t->slots[i].key && strcmp((char *)t->slots[i].key, "key5") == 0)
            old_key = (char *)t->slots[i].key;
    char *v = strdup("five");
    hash_table_put(&t, old_key, v); // the old value is released by the owning table
    hash_table_put(&t, strdup("key6"), strdup("six")); // a new key copy: the old copy is released
    EXPECT_EQ(t->count, 40u);
    EXPECT_STREQ((char *)hash_table_get(&t, "key5"), "five");
    EXPECT_STREQ((char *)hash_table_get(&t, "key6"), "six");
    for (int i = 0; i < 38; i++)
        EXPECT_EQ(hash_table_remove(&t, ("key" + std::to_string(i)).c_str()), 0);
    EXPECT_LT(t->capacity, grown);
    EXPECT_STREQ((char *)hash_table_get(&t, "key39"), "39");
    hash_table_clear(&t);
    EXPECT_EQ(t->count, 0u);
    hash_table_destroy(&t);
}

} // namespace
