/*
 * Checks the small key-value store used for settings files and for query strings, with the text
 * helpers trim and urldecode. Text is split into lines or pieces, each is cut at its first equals
 * sign, and the trimmed pair is put into the store, where a later put of the same key replaces the
 * value and updates its changed flag. An optional key filter limits what is stored and gives the
 * numbering for reporting changes. The cases pin the fixed field sizes, the growth steps and the
 * order of iteration.
 */
#include "krv_test_root.h"
#include "config/kvstore/kv_store.h"
#include "config/kvstore/kv_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct StoreDeleter {
    void operator()(kv_store_t *s) const { kv_store_free(s); }
};
using Store = std::unique_ptr<kv_store_t, StoreDeleter>;

// The text is taken by value because the parser wants a writable buffer; the caller's string stays
// untouched.
Store parse(std::string text, const kv_key_filter_t *filter = nullptr)
{
    Store s(kv_store_new());
    EXPECT_EQ(kv_store_parse_text(s.get(), filter, text.data()), 0);
    return s;
}

std::string get(const Store &s, const char *key)
{
    const char *v = kv_store_get(s.get(), key);
    return v ? v : "<none>";
}

} // namespace

// A null set stands for blanks, tabs, line ends and double quotes, all stripped from the two ends
// only, so the quotes inside a "b" c remain.
TEST(KvText, TrimRemovesTheSetAtBothEnds)
{
    struct {
        const char *in, *set, *out;
    } cases[] = {
        {" \t\"value\" \r\n", nullptr, "value"},
        {"\"\"", nullptr, ""},
        {"  \" \t", nullptr, ""},
        {"a \"b\" c", nullptr, "a \"b\" c"},
        {"xxabcxx", "x", "abc"},
        {"", nullptr, ""},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(trim(s.data(), c.set), c.out) << c.in;
    }
}

// A percent sign without two hex digits after it stays as it is: "%41%" becomes "A%". A plus sign
// is not turned into a blank.
TEST(KvText, UrlDecodeTurnsPercentPairsIntoBytes)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"a%20b%2Fc%2fd", "a b/c/d"}, {"1+2", "1+2"}, {"%zz%4", "%zz%4"}, {"%41%", "A%"}, {"", ""},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(urldecode(s.data()), c.out) << c.in;
    }
    // The decoded text is capped at 2047 characters, so 3000 letters come back shortened.
    std::string big(3000, 'a');
    EXPECT_EQ(strlen(urldecode(big.data())), 2047u);
}

TEST(KvStore, ParsesTrackingSettings)
{
    // Four pairs are counted: the comment, the blank line and the section header add nothing, and
    // the section name does not become part of the keys below it.
    Store s = parse("# tracking\ncommon.track = \"1\"\r\ncommon.track_mode=tracking\n\n"
                    "[section]\ntracking.area.enable = 0\ntracking.area.left_up_x = \"120\"\n");
    EXPECT_EQ(s->count, 4u);
    EXPECT_EQ(get(s, "common.track"), "1");
    EXPECT_EQ(get(s, "common.track_mode"), "tracking");
    EXPECT_EQ(get(s, "tracking.area.enable"), "0");
    EXPECT_EQ(get(s, "tracking.area.left_up_x"), "120");
    // Keys must match in full; "tracking" is merely the beginning of stored keys.
    EXPECT_EQ(kv_store_get(s.get(), "tracking"), nullptr);
    EXPECT_EQ(kv_store_get(nullptr, "common.track"), nullptr);
}

// The first equals sign ends the key, so a=b=c stores "b=c". A line is refused with -1 when it
// starts with a blank or a digit or has no equals sign, while an empty value is accepted.
TEST(KvStore, LineRules)
{
    struct {
        const char *line;
        int result;
        const char *key, *value;
    } cases[] = {
        {"  a = 1", -1, "a", nullptr},
        {"a = 1", 0, "a", "1"},
        {"a=b=c", 0, "a", "b=c"},
        {"a =", 0, "a", ""},
        {"a = \"\"", 0, "a", ""},
        {"a = \"x y\" \"z\"", 0, "a", "x y\" \"z"},
        {"1a = 2", -1, "1a", nullptr},
        {"novalue", -1, "novalue", nullptr},
    };
    for (const auto &c : cases) {
        Store s(kv_store_new());
        EXPECT_EQ(kv_store_parse_line(s.get(), nullptr, c.line), c.result) << c.line;
        const char *v = kv_store_get(s.get(), c.key);
        if (c.value)
            EXPECT_STREQ(v, c.value) << c.line;
        else
            EXPECT_EQ(v, nullptr) << c.line;
    }
}

// Putting the same value keeps the changed flag at 0, another value sets it, the same
// value once more clears it again; a new key is never changed.
TEST(KvStore, ChangedFlagFollowsTheLastPut)
{
    Store s(kv_store_new());
    ASSERT_EQ(s->put(s.get(), "k", "1"), 0);
    // The entry is fetched once and read after each put, which relies on a put of an existing key
    // changing that entry in place.
    kv_entry_t *e = s->get(s.get(), "k");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->changed, 0);
    s->put(s.get(), "k", "1");
    EXPECT_EQ(e->changed, 0);
    s->put(s.get(), "k", "12");
    EXPECT_EQ(e->changed, 1);
    EXPECT_EQ(e->value_len, 2);
    s->put(s.get(), "k", "12");
    EXPECT_EQ(e->changed, 0);

    Store twice = parse("a = 1\nb = 2\na = 3\nb = 2\n");
    EXPECT_EQ(twice->count, 2u);
    EXPECT_EQ(get(twice, "a"), "3");
    EXPECT_EQ(twice->get(twice.get(), "a")->changed, 1);
    EXPECT_EQ(twice->get(twice.get(), "b")->changed, 0);
}

TEST(KvStore, GrowsByEightAndIteratesInInsertionOrder)
{
    Store s(kv_store_new());
    for (int i = 0; i < 9; ++i) {
        s->put(s.get(), ("key" + std::to_string(i)).c_str(), "v");
        // Eight entries fit the first block; the ninth raises the capacity to 16.
        EXPECT_EQ(s->capacity, i < 8 ? 8u : 16u);
    }
    int n = 0;
    // The store itself holds the position of the walk. After the last entry next keeps returning
    // null until rewind puts the position back to the first one.
    while (kv_entry_t *e = s->next(s.get()))
        EXPECT_EQ(std::string(e->key), "key" + std::to_string(n++));
    EXPECT_EQ(n, 9);
    EXPECT_EQ(s->next(s.get()), nullptr);
    s->rewind(s.get());
    EXPECT_STREQ(s->next(s.get())->key, "key0");
}

TEST(KvStore, LongKeysAndValuesStayInTheirFields)
{
    std::string longkey(300, 'k'), longval(400, 'v');
    Store s = parse(longkey + " = " + longval + "\n");
    ASSERT_EQ(s->count, 1u);
    kv_entry_t *e = s->entries[0];
    EXPECT_EQ(e->key_len, 255);
    EXPECT_EQ(std::string(e->key), std::string(255, 'k'));
    // The value field takes the 255 characters after '=' (a blank, then 254 letters).
    EXPECT_EQ(std::string(e->value), std::string(254, 'v'));
    // The 300-letter key must be cut to 255 before the lookup too, otherwise this put would add a
    // second entry. No blank precedes the value here, so all 255 places hold letters.
    s->put(s.get(), longkey.c_str(), longval.c_str());
    EXPECT_EQ(s->count, 1u);
    EXPECT_EQ(std::string(e->value), std::string(255, 'v'));
}

TEST(KvStore, FilterKeepsOnlyItsKeysAndTellsTheFirstChanged)
{
    const char *keys[] = {"common.track", "tracking.area.enable", "common.speed"};
    kv_key_filter_t *filter = kv_key_filter_new(keys, 3);
    ASSERT_NE(filter, nullptr);
    // The filter has one extra element after its three keys, and end set to 1 marks it as the
    // terminator.
    EXPECT_EQ(filter[3].end, 1);
    Store s = parse("common.track = 1\nother = 2\ncommon.speed = 5\ntracking.area.enable = 0\n", filter);
    EXPECT_EQ(s->count, 3u);
    EXPECT_EQ(kv_store_get(s.get(), "other"), nullptr);
    EXPECT_EQ(kv_store_first_changed(s.get(), filter), -1);
    EXPECT_EQ(kv_store_first_changed(s.get(), nullptr), -1);
    std::string more = "tracking.area.enable = 1\ncommon.speed = 6\nother = 3\n";
    // The second parse changes two values, but the result 2 is the index of common.speed in the
    // filter, not its place in the store.
    kv_store_parse_text(s.get(), filter, more.data());
    // Store order decides: common.speed was stored before tracking.area.enable.
    EXPECT_EQ(kv_store_first_changed(s.get(), filter), 2);
    free(filter);
    // The count alone must lead to the refusal, since the array holds just three names.
    EXPECT_EQ(kv_key_filter_new(keys, 256), nullptr);
}

TEST(KvStore, ParseFileReadsAMissingFileAsEmpty)
{
    KrvTestRoot root;
    Store s(kv_store_new());
    EXPECT_EQ(kv_store_parse_file(s.get(), nullptr, "/data/track.conf"), 0);
    EXPECT_EQ(s->count, 0u);
    // The 600-letter line has no equals sign and must not stop the parse; the last line counts
    // although no line break ends it.
    krv_write_file(root.path("/data/track.conf"), "common.track = \"1\"\n" + std::string(600, 'x') + "\nb = 2");
    EXPECT_EQ(kv_store_parse_file(s.get(), nullptr, "/data/track.conf"), 0);
    EXPECT_EQ(get(s, "common.track"), "1");
    EXPECT_EQ(get(s, "b"), "2");
    EXPECT_EQ(kv_store_parse_file(nullptr, nullptr, "/data/track.conf"), -1);
}

TEST(KvRequest, SplitsQueryTexts)
{
    kv_request_t *r = kv_request_new();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 3);
    // Pieces are separated by ampersands and values are percent-decoded. The repeated name flag
    // ends up as one entry with the later value, which leaves four entries for five pieces.
    EXPECT_EQ(r->split(r, "action=get%20conf&flag&name=a+b&x=%41&flag=on"), 0);
    EXPECT_STREQ(r->get(r, "action")->value, "get conf");
    EXPECT_STREQ(r->get(r, "name")->value, "a+b");
    EXPECT_STREQ(r->get(r, "x")->value, "A");
    EXPECT_STREQ(r->get(r, "flag")->value, "on");
    EXPECT_EQ(r->get(r, "fla"), nullptr);
    EXPECT_EQ(r->count, 4u);
    EXPECT_EQ(r->entries[0]->changed, 0);
    EXPECT_STREQ(r->next(r)->key, "action");

    // A piece holds at most 127 characters, a name and a value at most 63 each.
    std::string longname(100, 'n'), longval(100, 'v');
    EXPECT_EQ(r->split(r, (longname + "=" + longval + "&m=" + longval).c_str()), 0);
    // The first piece is cut to 127 characters: 100 for the name and one for the equals sign leave
    // 26 for the value. The name is then cut to 63.
    EXPECT_STREQ(r->get(r, std::string(63, 'n').c_str())->value, std::string(127 - 101, 'v').c_str());
    EXPECT_STREQ(r->get(r, "m")->value, std::string(63, 'v').c_str());
    kv_request_free(r);
}
