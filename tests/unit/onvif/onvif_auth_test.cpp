// The UsernameToken digest check.
#include "dbgout.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <string>

namespace {
// Encodes three bytes at a time into four characters and pads a rest of one or two bytes with "=="
// or "=". The casts to uint8_t matter: a plain char such as 0xFF may be negative and would spoil
// the upper bits of v.
std::string b64(const std::string &raw)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
        unsigned v = (uint8_t(raw[i]) << 16) | (uint8_t(raw[i + 1]) << 8) | uint8_t(raw[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (raw.size() - i == 1) {
        unsigned v = uint8_t(raw[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (raw.size() - i == 2) {
        unsigned v = (uint8_t(raw[i]) << 16) | (uint8_t(raw[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// Hashes the raw nonce, not its Base64 form, followed by the creation time and the password. The
// 20 hash bytes give 28 characters: six full groups and a rest of two.
std::string digest(const std::string &nonce, const std::string &created, const std::string &pw)
{
    std::string text = nonce + created + pw;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), md);
    return b64(std::string(reinterpret_cast<char *>(md), sizeof md));
}

TEST(OnvifDigest, MatchesOnlyTheRightDigest)
{
    // The length 15 is given because the nonce contains a zero byte, at which a plain C string
    // would end.
    const std::string nonce("\x01\x02\x00\xffnonce-bytes", 15), created = "2026-01-01T00:00:00Z";
    const std::string good = digest(nonce, created, "pw");
    EXPECT_EQ(good.size(), 28u);
    EXPECT_TRUE(onvif_digest_matches(b64(nonce).c_str(), created.c_str(), good.c_str(), "pw"));
    // Each row spoils one thing in the matching call above. The last one carries a correct digest
    // for its 300-byte nonce, so only the length can be the reason for refusing it.
    struct Case {
        std::string nonce, created, password, stored;
    } bad[] = {
        {b64(nonce), created, good, "pw2"},
        {b64(nonce), "2026-01-01T00:00:01Z", good, "pw"},
        {b64("other"), created, good, "pw"},
        {b64(nonce), created, good.substr(0, 27), "pw"},
        {b64(nonce), created, good + "A", "pw"},
        {"!!!!", created, good, "pw"},                        // nonce not Base64
        {b64(nonce), created, "*" + good.substr(1), "pw"},     // password not Base64
        {b64(std::string(300, 'n')), created, digest(std::string(300, 'n'), created, "pw"), "pw"}, // too long
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.nonce + " " + c.created + " " + c.password);
        EXPECT_FALSE(onvif_digest_matches(c.nonce.c_str(), c.created.c_str(), c.password.c_str(), c.stored.c_str()));
    }
    EXPECT_FALSE(onvif_digest_matches(nullptr, created.c_str(), good.c_str(), "pw"));
}
} // namespace

// Log lines keep their closing line ends; every other control byte, a line end inside and
// every byte outside ASCII are written escaped.
TEST(OnvifLog, OutsideBytesAreEscaped)
{
    // Only line ends in the closing run stay as they are. A tab passes unchanged, whereas a
    // carriage return is escaped even directly before the closing line end.
    struct {
        std::string in, out;
    } cases[] = {
        {"plain text\n\n", "plain text\n\n"},
        {"user evil\n[fake] line\n", "user evil\\n[fake] line\n"},
        {std::string("a\x01\x1b[2Jb\x7f\xff\xc3\xbf", 11), "a\\x01\\x1b[2Jb\\x7f\\xff\\xc3\\xbf"},
        {"tab\tstays\r\n", "tab\tstays\\x0d\n"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onvif_log_escape(c.in), c.out) << c.in;
}
