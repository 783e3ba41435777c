/*
 * Checks the rules that keep settings files readable: what a value may contain, how a line is
 * parsed, and which lines a writer may store. The checks return nullptr when they accept and a
 * fault text when they refuse. The writers' rules are stricter than the reader's, so some lines
 * that parse well may still not be written.
 */
#include "krv_conf_line.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ConfValue, RefusesWhatCannotBeReadBack)
{
    // The values are std::string so that one can hold a NUL byte in its middle. The length limit
    // is tried on both sides, 383 and 384. A plain "$HOME" passes, since only "${" is refused.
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
    // Quotes are removed but escapes inside them stay as written. A backslash before the last
    // quote escapes it, so the text never ends and the line is bad. An unquoted value ends before
    // a blank and a comment, while the "//" inside an address belongs to the value.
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
        // Key and value are compared for settings only; the empty strings in the other rows merely
        // fill the table.
        if (c.kind == KRV_CONF_SETTING) {
            EXPECT_EQ(l.key, c.key);
            EXPECT_EQ(l.value, c.value);
        }
    }
    // The reader's own length has no limit; only what writers store has.
    krv_conf_line l;
    // 2000 characters are well over the writers' limit of 383 and still come back in full.
    EXPECT_EQ(krv_conf_parse_line("a = \"" + std::string(2000, 'x') + "\"", &l), KRV_CONF_SETTING);
    EXPECT_EQ(l.value.size(), 2000u);
}

// What the start scripts' network file may hold, field by field, and the one check every
// shared line writer makes before it writes a line.
TEST(ConfWrite, NetworkFieldsAndLinesTheReadersTakeBack)
{
    // Values must match their field in full: a trailing blank, a fifth number in an address or a
    // part above 255 is refused. Shell characters are refused too, as in "1;reboot" for dhcp.
    struct field_case {
        const char *key, *value;
        bool ok;
    } fields[] = {
        {"macaddr", "00:1A:2b:3C:4D:5E", true},
        {"macaddr", "00:11 22 $(reboot)$", false},
        {"macaddr", "00:11:22:33:44", false},
        {"macaddr", "00:11:22:33:44:5G", false},
        {"macaddr", "00-11-22-33-44-55", false},
        {"dhcp", "0", true},
        {"dhcp", "1", true},
        {"dhcp", "2", false},
        {"dhcp", "1;reboot", false},
        {"dhcp", "", false},
        {"ipaddr", "192.168.100.88", true},
        {"netmask", "255.255.255.0", true},
        {"gateway", "0.0.0.0", true},
        {"fdns", "8.8.8.8", true},
        {"ipaddr", "10.0.0.256", false},
        {"ipaddr", "10.0.0.5000", false},
        {"ipaddr", "10.0.0.5 ", false},
        {"netmask", "1.2.3", false},
        {"gateway", "abc", false},
        {"sdns", "1.2.3.4.5", false},
        {"hostname", "cam-1.local", true},
        {"hostname", "a b", false},
        {"hostname", "a`reboot`", false},
        {"hostname", "", false}, // "hostname=" is no line the settings reader takes
    };
    for (const auto &c : fields) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(krv_net_conf_value_fault(c.key, c.value) == nullptr, c.ok);
    }

    // The path selects the rules. /data/net.conf takes the bare key=value form and refuses the
    // quoted one that /data/image.conf accepts. A line break is refused in either, as it would add
    // a second setting. In passwd.conf a user name may be neither empty nor hold a colon, while a
    // password may hold one.
    struct line_case {
        const char *path;
        std::string line;
        bool ok;
    } lines[] = {
        {"/data/net.conf", "dhcp=1", true},
        {"/data/net.conf", "macaddr=00:11:22:33:44:55", true},
        {"/data/net.conf", "dhcp = \"1\"", false},
        {"/data/net.conf", "ipaddr=1.2.3.4\nreboot=1", false},
        {"/data/image.conf", "bright = \"7\"", true},
        {"/data/track.conf", "common.track_mode =\"tracking\"", true},
        {"/home/ucam_config.ini", "uac_enable = 0", true},
        {"/data/overlay.conf", "text_osd_str_1 = \"Hall \\\"A\\\"\"", false}, // an escape
        {"/data/overlay.conf", "text_osd_str_1 = \"a\\\\\"", false},
        {"/data/netport.conf", "ptzport = \"5678", false},
        {"/data/netport.conf", "rtmp1_mrl = \"" + std::string(384, 'a') + "\"", false},
        {"/data/netport.conf", "a = \"1\"\nb = \"2\"", false},
        {"/data/passwd.conf", "username = \"admin\"", true},
        {"/data/passwd.conf", "username = \"ad:min\"", false},
        {"/dev/passwd.conf", "guestname = \"\"", false},
        {"/data/passwd.conf", "userpasswd = \"a:b\"", true},
    };
    // Path and line go into the trace, because the same text can be right for one file and wrong
    // for another.
    for (const auto &c : lines) {
        SCOPED_TRACE(std::string(c.path) + ": " + c.line);
        EXPECT_EQ(krv_conf_line_write_fault(c.path, c.line) == nullptr, c.ok);
    }

    EXPECT_EQ(krv_account_name_fault("admin"), nullptr);
    // A name is refused when it is empty, holds a colon, a tab or a double quote, or is 64
    // characters long.
    for (std::string bad : {std::string(""), std::string("ad:min"), std::string("a\tb"), std::string("a\"b"),
                            std::string(64, 'u')})
        EXPECT_NE(krv_account_name_fault(bad), nullptr) << bad;
    // The text itself is fixed here, because it tells the user which form is expected.
    EXPECT_STREQ(krv_net_conf_value_fault("macaddr", "x"), "not six hex pairs such as 00:11:22:33:44:55");
}

} // namespace
