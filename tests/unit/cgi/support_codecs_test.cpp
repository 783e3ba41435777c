// Growable buffer, Base64, byte stack and the multipart parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "buffer.h"
#include "multipart_parser.h"
#include "stack.h"

// Checks the buffer, Base64, stack and multipart helpers on exact sizes and texts. For the parser,
// parse() opens a string as a stream and passes it two stacks and three callbacks. Bytes gather in
// data through on_push, on_header stores a header and empties its stack, and on_data closes a
// part. The callbacks reach their collector only through the global g_col, so it must be set
// before the parser runs.
TEST(Buffer, GrowsInSteps)
{
    buffer *b = buffer_init();
    EXPECT_TRUE(buffer_string_is_empty(b));
    EXPECT_EQ(buffer_append_string(b, "abc"), 0);
    // used counts the terminating zero: three characters give 4.
    EXPECT_EQ(b->used, 4u);
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(buffer_append_string(b, std::string(70, 'x').c_str()), 0);
    // The 74 bytes would fit in 128, but growth goes further, to 192.
    EXPECT_EQ(b->size, 192u);
    EXPECT_EQ(b->used, 74u);
    EXPECT_EQ(std::string(b->ptr), "abc" + std::string(70, 'x'));
    EXPECT_EQ(buffer_append_string(b, nullptr), -1);
    EXPECT_EQ(buffer_append_string(nullptr, "x"), -1);
    buffer_reset(b);
    EXPECT_TRUE(buffer_string_is_empty(b));
    EXPECT_EQ(b->size, 192u); // small buffers keep their storage
    buffer_append_string(b, std::string(5000, 'y').c_str());
    buffer_reset(b);
    EXPECT_EQ(b->size, 0u);
    EXPECT_EQ(buffer_append_string(b, ""), 0);
    EXPECT_TRUE(buffer_string_is_empty(b));
    buffer_free(b);
    buffer_free(nullptr);
}

TEST(Base64, DecodesAndRejects)
{
    // Failure shows as length 0, so YWJ, whose length is no multiple of four, and an empty input
    // look alike.
    struct Case {
        const char *in;
        std::string out; // empty: failure
    } cases[] = {
        {"aGVsbG8=", "hello"}, {"aGk=", "hi"},  {"aA==", "h"},    {"YWJj", "abc"},
        {"YWJ", ""},           {"YW*j", ""},    {"", ""},         {"a===", ""},
        {"YQ=j", ""},          {"YWJjZA==", "abcd"},
    };
    for (const auto &c : cases) {
        unsigned char out[64] = {0};
        size_t n = b64_decode(c.in, strlen(c.in), out);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.out) << c.in;
    }
    // This is the room needed, not the exact length: aGVsbG8= has 8 characters and decodes to only
    // 5 bytes.
    EXPECT_EQ(b64_get_decoded_buffer_size(8), 6u);
    EXPECT_EQ(b64_get_decoded_buffer_size(7), 0u);
}

TEST(Stack, PushGrowsAndStaysTerminated)
{
    STACK s;
    ASSERT_EQ(conf_stack_init(&s), STACK_OK);
    EXPECT_TRUE(conf_stack_empty(&s));
    EXPECT_EQ(conf_stack_get_data(&s), nullptr);
    for (int i = 0; i < 1500; i++)
        ASSERT_EQ(conf_stack_push(&s, 'a'), STACK_OK);
    EXPECT_EQ(conf_stack_length(&s), 1500u);
    EXPECT_EQ(strlen(conf_stack_get_data(&s)), 1500u);
    EXPECT_EQ(s.size, 1536u);
    conf_stack_cleanup(&s);
    EXPECT_TRUE(conf_stack_empty(&s));
    conf_stack_destroy(&s);
}

namespace {
struct Collected {
    std::vector<std::string> headers, parts;
    std::string data;
};
Collected *g_col;
void on_push(form_data *, STACK *, int byte) { g_col->data.push_back(static_cast<char>(byte)); }
// An empty stack gives a null pointer, which a string must not be built from. Without the cleanup
// the next header would be appended to this one.
void on_header(form_data *, STACK *h) { g_col->headers.emplace_back(conf_stack_get_data(h) ? conf_stack_get_data(h) : ""); conf_stack_cleanup(h); }
void on_data(form_data *, STACK *) { g_col->parts.push_back(g_col->data); g_col->data.clear(); }
const multipart_parser_settings SETTINGS = {on_push, on_header, on_data};

int parse(const std::string &body, Collected &col, form_data &f)
{
    g_col = &col;
    multipart_parser *p = multipart_parser_init("--B", &SETTINGS);
    STACK h, d;
    conf_stack_init(&h);
    conf_stack_init(&d);
    FILE *fp = fmemopen(const_cast<char *>(body.data()), body.size(), "r");
    int r = multipart_parser_execute(fp, p, body.size(), &h, &d, &f);
    fclose(fp);
    conf_stack_destroy(&h);
    conf_stack_destroy(&d);
    multipart_parser_free(p);
    return r;
}
} // namespace

TEST(Multipart, OnePart)
{
    Collected col;
    form_data f{123, nullptr};
    std::string body = "--B\r\nContent-Disposition: form-data; name=x\r\n\r\nhello\r\n--B--";
    EXPECT_EQ(parse(body, col, f), 0);
    ASSERT_EQ(col.headers.size(), 1u);
    // The header's name is dropped, the blank becomes an underscore and the line end stays.
    EXPECT_EQ(col.headers[0], "form-data;_name=x\r\n");
    ASSERT_EQ(col.parts.size(), 1u);
    EXPECT_EQ(col.parts[0], "hello");
    // The starting 123 is overwritten, not added to.
    EXPECT_EQ(f.read_index, body.size());
}

TEST(Multipart, DataThatLooksLikeADelimiter)
{
    Collected col;
    form_data f{0, nullptr};
    // The --C line begins like a delimiter and must return to the data whole. Of the two carriage
    // returns after d, the first is data.
    std::string body = "--B\r\nA: (x)@#&\r\n\r\nab\r\n--C\r\nd\r\r\n--B\r\nH: 2\r\n\r\nsecond\r\n--B--\r\ntrailing";
    EXPECT_EQ(parse(body, col, f), 0);
    ASSERT_EQ(col.parts.size(), 2u);
    EXPECT_EQ(col.parts[0], "ab\r\n--C\r\nd\r");
    EXPECT_EQ(col.parts[1], "second");
    EXPECT_EQ(col.headers[0], "_x____\r\n");
}

TEST(Multipart, SyntaxErrorsStop)
{
    const char *bodies[] = {"--X\r\n", "--B\n", "--B\r\nH: v\rx", "--B\r\n\r\nd\r\n--Bx", "--B\r\n\r\nd\r\n--B\rx"};
    for (const char *b : bodies) {
        Collected col;
        form_data f{7, nullptr};
        EXPECT_EQ(parse(b, col, f), -1) << b;
        // After an error the caller's read_index keeps its old value.
        EXPECT_EQ(f.read_index, 7u);
    }
    EXPECT_EQ(multipart_parser_init("", &SETTINGS), nullptr);
}
