#include "krv_conf_line.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ConfValue, RefusesWhatCannotBeReadBack)
{
    struct {
        std::string value;
        const char *fault; // nullptr: accepted
    } cases[] = {
        {"5678", nullptr},
        {"", nullptr},
        {"rtmp://x/a;b?k=v&w=1 #2", nullptr},
        {"caf\xc3\xa9 $HOME 'x'", nullptr},
        {std::string(383, 'a'), nullptr},
        {std::string(384, 'a'), "longer than 383 characters"},
        {"5678\\", "a backslash"},
        {"a\"b", "a double quote"},
        {"a\tb", "a control character"},
        {"a\nb", "a control character"},
        {"a\rb", "a control character"},
        {std::string("a\0b", 3), "a control character"},
        {"a\x7f", "a control character"},
        {"a${HOME}", "\"${\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const char *f = krv_conf_value_fault(c.value);
        if (c.fault)
            EXPECT_STREQ(f, c.fault);
        else
            EXPECT_EQ(f, nullptr);
    }
}

TEST(ConfLine, TakesTheFormsTheFilesHold)
{
    struct {
        const char *line;
        krv_conf_line_kind kind;
        const char *key, *value;
    } cases[] = {
        {"", KRV_CONF_BLANK, "", ""},
        {"  \t", KRV_CONF_BLANK, "", ""},
        {"# note", KRV_CONF_BLANK, "", ""},
        {"// note", KRV_CONF_BLANK, "", ""},
        {"ptzport = \"5678\"", KRV_CONF_SETTING, "ptzport", "5678"},
        {"ptzport=\"5678\"\r", KRV_CONF_SETTING, "ptzport", "5678"},
        {"  a.b-c_1 = \"x y\"  # end", KRV_CONF_SETTING, "a.b-c_1", "x y"},
        {"a = 'q\"'", KRV_CONF_SETTING, "a", "q\""},
        {"a = 'it'", KRV_CONF_SETTING, "a", "it"},
        {"a = 'x\\'y'", KRV_CONF_SETTING, "a", "x\\'y"},
        // The library's escapes, as camcored's own writers use them, stay as written.
        {"a = \"Hall \\\"A\\\"\"", KRV_CONF_SETTING, "a", "Hall \\\"A\\\""},
        {"a = \"x\\\\\"", KRV_CONF_SETTING, "a", "x\\\\"},
        {"ipaddr=192.168.1.2", KRV_CONF_SETTING, "ipaddr", "192.168.1.2"},
        {"a = rtmp://x/y // c", KRV_CONF_SETTING, "a", "rtmp://x/y"},
        {"a = -5", KRV_CONF_SETTING, "a", "-5"},
        {"a = \"\"", KRV_CONF_SETTING, "a", ""},
        {"ptzport = \"5678\\\"", KRV_CONF_BAD, "", ""},
        {"ptzport = \"5678", KRV_CONF_BAD, "", ""},
        {"ptzport = \"a\tb\"", KRV_CONF_BAD, "", ""},
        {"ptzport = \"${X}\"", KRV_CONF_BAD, "", ""},
        {"ptzport =", KRV_CONF_BAD, "", ""},
        {"ptzport \"1\"", KRV_CONF_BAD, "", ""},
        {"= \"1\"", KRV_CONF_BAD, "", ""},
        {"1a = \"1\"", KRV_CONF_BAD, "", ""},
        {"a = \"1\" b = \"2\"", KRV_CONF_BAD, "", ""},
        {"a = /x", KRV_CONF_BAD, "", ""},
        {"a = x+y", KRV_CONF_BAD, "", ""},
        {"/* a = \"1\"", KRV_CONF_BAD, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        krv_conf_line l;
        ASSERT_EQ(krv_conf_parse_line(c.line, &l), c.kind);
        if (c.kind == KRV_CONF_SETTING) {
            EXPECT_EQ(l.key, c.key);
            EXPECT_EQ(l.value, c.value);
        }
    }
    // The reader's own length has no limit; only what writers store has.
    krv_conf_line l;
    EXPECT_EQ(krv_conf_parse_line("a = \"" + std::string(2000, 'x') + "\"", &l), KRV_CONF_SETTING);
    EXPECT_EQ(l.value.size(), 2000u);
}

} // namespace
