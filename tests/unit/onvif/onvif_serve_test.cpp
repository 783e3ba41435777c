// Requests served from memory: the entry layer's answer kinds, the fault builders' shapes,
// the UsernameToken check and the limits of a request, as the HTTP reply carries them.
#include "krv_clock.h"
#include "krv_path.h"
#include "krv_test_root.h"
#include "onvif_server.h"

#include <stdsoap2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ctime>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {
const char kTds[] = "http://www.onvif.org/ver10/device/wsdl";

std::string envelope(const std::string &body, const std::string &header = "")
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
           "</s:Body></s:Envelope>";
}

std::string http(const std::string &body, const std::string &type = "application/soap+xml")
{
    return "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string request(const std::string &body, const std::string &header = "") { return http(envelope(body, header)); }

std::string serve(const std::string &req)
{
    std::string reply;
    onvif_serve_buffer(req.data(), req.size(), &reply);
    return reply;
}

std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

std::string b64(const std::string &raw)
{
    std::string out(4 * ((raw.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(raw.data()),
                    int(raw.size()));
    return out;
}

std::string utc_now()
{
    char buf[32];
    time_t now = time(nullptr);
    struct tm tm;
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &tm));
    return buf;
}

// A PasswordDigest UsernameToken of "admin" with the given nonce bytes and Created text.
std::string digest_token(const std::string &nonce, const std::string &created, const std::string &pw = "pw")
{
    const std::string text = nonce + created + pw;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), md);
    return "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>admin</wsse:Username>"
           "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
           "#PasswordDigest\">" +
           b64(std::string(reinterpret_cast<char *>(md), sizeof md)) + "</wsse:Password><wsse:Nonce>" + b64(nonce) +
           "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

std::string fresh_nonce()
{
    unsigned char n[16];
    RAND_bytes(n, sizeof n);
    return std::string(reinterpret_cast<char *>(n), sizeof n);
}

// A token no request has used.
std::string fresh_token() { return digest_token(fresh_nonce(), utc_now()); }

class ServeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"pw\"\n");
        g_onvif_authentication = 1;
    }
    KrvTestRoot root;
};

TEST_F(ServeTest, AnswerKindsTable)
{
    struct Case {
        std::string element, ns, status;
        std::vector<std::string> texts;
    } cases[] = {
        {"GetCertificates", kTds, "HTTP/1.1 400 Bad Request", {}}, // empty answers ask for the login too
        {"GetSystemSupportInformation", kTds, "HTTP/1.1 500 Internal Server Error",
         {"SOAP-ENV:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented </SOAP-ENV:Text>",
          "The requested action is optional and is not implemented by the device."}},
        {"GetMetadataSearchResults", "http://www.onvif.org/ver10/search/wsdl", "HTTP/1.1 500 Internal Server Error",
         {"ter:ActionNotSupported", "ter:InvalidOperation", "Optional Action Not Implemented.</SOAP-ENV:Text>"}},
        {"GetReplayUri", "http://www.onvif.org/ver10/replay/wsdl", "HTTP/1.1 400 Bad Request",
         {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoRecording", "The specified SearchToken is invalid."}},
        {"GetReceivers", "http://www.onvif.org/ver10/receiver/wsdl", "HTTP/1.1 500 Internal Server Error",
         {"ter:ActionNotSupported"}},
        {"GetCertificates", "http://www.onvif.org/ver10/media/wsdl", "HTTP/1.1 400 Bad Request",
         {"not implemented: method name or namespace not recognized"}},
        {"GetWsdlUrl", kTds, "HTTP/1.1 200 OK", {"<tds:WsdlUrl>http://www.onvif.org/</tds:WsdlUrl>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element + " " + c.ns);
        std::string reply = serve(request("<x:" + c.element + " xmlns:x=\"" + c.ns + "\"/>"));
        EXPECT_EQ(status_line(reply), c.status);
        for (const std::string &t : c.texts)
            EXPECT_NE(reply.find(t), std::string::npos) << t << "\n" << reply;
    }
}

TEST_F(ServeTest, IncompleteTokenIs400WithoutSecurityInTheReply)
{
    const std::string token = "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                              "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><wsse:UsernameToken>"
                              "<wsse:Username>admin</wsse:Username><wsse:Password>pw</wsse:Password>"
                              "</wsse:UsernameToken></wsse:Security>";
    std::string reply = serve(request(std::string("<tds:SystemReboot xmlns:tds=\"") + kTds + "\"/>", token));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply.find("Security>"), std::string::npos);
    g_onvif_authentication = 0;
    reply = serve(request(std::string("<tds:SystemReboot xmlns:tds=\"") + kTds + "\"/>", token));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Rebooting in 10 seconds."), std::string::npos);
    EXPECT_EQ(reply.find("Security>"), std::string::npos);
}

// Operations with no effect are no exception: every operation that is not open asks for the
// login; with a token they answer their empty response.
TEST_F(ServeTest, OperationsAnsweredEmptyAskForTheLogin)
{
    const struct {
        const char *element, *ns;
    } cases[] = {
        {"SetSynchronizationPoint", "http://www.onvif.org/ver10/media/wsdl"},
        {"SetSynchronizationPoint", "http://www.onvif.org/ver20/media/wsdl"},
        {"SetOSD", "http://www.onvif.org/ver20/media/wsdl"},
        {"CreateRecording", "http://www.onvif.org/ver10/recording/wsdl"},
        {"CreateRules", "http://www.onvif.org/ver20/analytics/wsdl"},
        {"GetCertificates", kTds},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.ns);
        const std::string body = std::string("<x:") + c.element + " xmlns:x=\"" + c.ns + "\"/>";
        EXPECT_EQ(status_line(serve(request(body))), "HTTP/1.1 400 Bad Request");
        const std::string reply = serve(request(body, fresh_token()));
        EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.find(std::string(c.element) + "Response"), std::string::npos) << reply;
    }
    // Open operations stay open.
    EXPECT_EQ(status_line(serve(request(std::string("<tds:GetSystemDateAndTime xmlns:tds=\"") + kTds + "\"/>"))),
              "HTTP/1.1 200 OK");
}

std::string utc_at(time_t t)
{
    char buf[32];
    struct tm tm;
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&t, &tm));
    return buf;
}

// A token is accepted once: the same Nonce again is refused, and Created must be a time within
// minutes of the camera's clock, as it runs or as GetSystemDateAndTime reports its UTC.
TEST_F(ServeTest, UsernameTokenIsAcceptedOnce)
{
    const std::string reboot = std::string("<tds:SystemReboot xmlns:tds=\"") + kTds + "\"/>";
    const std::string token = digest_token("replayed nonce 1", utc_now());
    EXPECT_EQ(status_line(serve(request(reboot, token))), "HTTP/1.1 200 OK");
    for (int i = 0; i < 2; i++) {
        const std::string reply = serve(request(reboot, token));
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(reply.find("wsse:FailedAuthentication"), std::string::npos) << reply;
    }
    const time_t now = time(nullptr);
    for (const std::string &created :
         {std::string("2000-01-01"), std::string("2099-01-01"), std::string("not-a-time"), std::string(""),
          std::string("2026-02-30T00:00:00Z"), std::string("2000-01-01T00:00:00Z"),
          std::string("2099-01-01T00:00:00.25+01:00"), utc_at(now - 3600), utc_at(now + 3600),
          utc_at(now - 400), utc_at(now - 8 * 3600 - 400), utc_at(now + 365 * 86400)}) {
        SCOPED_TRACE(created);
        const std::string reply = serve(request(reboot, digest_token(fresh_nonce(), created)));
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(reply.find("wsse:FailedAuthentication"), std::string::npos) << reply;
    }
    // Near the clock, or near the reported UTC (the default zone is 8 h east): accepted, once.
    for (const std::string &created : {utc_at(now - 200), utc_at(now + 200), utc_at(now - 8 * 3600 + 100),
                                       utc_at(onvif_reported_utc())}) {
        SCOPED_TRACE(created);
        const std::string near = digest_token(fresh_nonce(), created);
        EXPECT_EQ(status_line(serve(request(reboot, near))), "HTTP/1.1 200 OK");
        EXPECT_EQ(status_line(serve(request(reboot, near))), "HTTP/1.1 400 Bad Request");
    }
    // A refused token does not use its nonce up.
    const std::string nonce = fresh_nonce(), created = utc_now();
    EXPECT_EQ(status_line(serve(request(reboot, digest_token(nonce, created, "wrong")))), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(serve(request(reboot, digest_token(nonce, created)))), "HTTP/1.1 200 OK");
}

// A sniffed token stays refused however many other valid tokens come after it.
TEST_F(ServeTest, ReplayAfterManyLoginsIsRefused)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    const std::string sniffed = digest_token(fresh_nonce(), utc_now());
    ASSERT_EQ(status_line(serve(request(op, sniffed))), "HTTP/1.1 200 OK");
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(status_line(serve(request(op, fresh_token()))), "HTTP/1.1 200 OK") << i;
    const std::string reply = serve(request(op, sniffed));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("wsse:FailedAuthentication"), std::string::npos) << reply;
}

// A request whose end two length headers tell is refused 400, whichever way they disagree.
TEST_F(ServeTest, AmbiguousLengthIs400)
{
    const std::string env = envelope(std::string("<tds:GetSystemDateAndTime xmlns:tds=\"") + kTds + "\"/>");
    const std::string head = "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: application/soap+xml\r\n";
    const std::string len = "Content-Length: " + std::to_string(env.size()) + "\r\n";
    char size[16];
    snprintf(size, sizeof size, "%zx", env.size());
    const std::string chunks = std::string(size) + "\r\n" + env + "\r\n0\r\n\r\n";
    struct Case {
        const char *name;
        std::string req, status;
    } cases[] = {
        {"one length", head + len + "\r\n" + env, "HTTP/1.1 200 OK"},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunks, "HTTP/1.1 200 OK"},
        {"two lengths", head + len + "Content-Length: 5\r\n\r\n" + env, "HTTP/1.1 400 Bad Request"},
        {"the same length twice", head + len + len + "\r\n" + env, "HTTP/1.1 400 Bad Request"},
        {"length, then chunked", head + len + "Transfer-Encoding: chunked\r\n\r\n" + chunks,
         "HTTP/1.1 400 Bad Request"},
        {"chunked, then length", head + "Transfer-Encoding: chunked\r\n" + len + "\r\n" + chunks,
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_line(serve(c.req)), c.status);
    }
}

// A full nonce memory still takes a new valid token: the nonce accepted earliest goes, and a
// token created no later than the oldest one kept is refused; every accepted one stays refused
// as a replay, after a restart too.
TEST_F(ServeTest, FullNonceMemoryTakesNewTokensAndRaisesItsFloor)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    onvif_nonce_store_open(); // an empty memory (tokens made before this start are refused)
    onvif_nonce_clock_skew(3600 * 1000LL); // an hour on: the tokens below are made after the start
    const size_t before = onvif_nonce_capacity(3);
    const time_t base = time(nullptr) - 80;
    std::vector<std::string> accepted;
    for (int i = 1; i <= 5; i++) {
        accepted.push_back(digest_token(fresh_nonce(), utc_at(base + 10 * i)));
        EXPECT_EQ(status_line(serve(request(op, accepted.back()))), "HTTP/1.1 200 OK") << i;
    }
    EXPECT_EQ(onvif_nonces_remembered(), 3u);
    // Created before the oldest kept (base + 30): refused, however fresh its nonce.
    for (int at : {5, 10, 25, 30}) {
        SCOPED_TRACE(at);
        const std::string reply = serve(request(op, digest_token(fresh_nonce(), utc_at(base + at))));
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(reply.find("wsse:FailedAuthentication"), std::string::npos) << reply;
    }
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(base + 60))))), "HTTP/1.1 200 OK");
    for (const std::string &t : accepted)
        EXPECT_EQ(status_line(serve(request(op, t))), "HTTP/1.1 400 Bad Request");
    onvif_nonce_store_open(); // a restart: the floor and the nonces kept come back
    for (const std::string &t : accepted)
        EXPECT_EQ(status_line(serve(request(op, t))), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(base + 35))))),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(base + 70))))), "HTTP/1.1 200 OK");
    onvif_nonce_capacity(before);
    onvif_nonce_clock_skew(0);
}

// Tokens made ahead of the clock (up to the window's 300 s) fill at most half the memory: a
// flood of them never raises the floor past the present, and the tokens made now are taken.
TEST_F(ServeTest, TokensMadeAheadNeverLockOutTheTokensOfNow)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    onvif_nonce_store_open();
    const size_t before = onvif_nonce_capacity(8);
    const time_t now = time(nullptr);
    int ahead_taken = 0;
    for (int i = 0; i < 20; i++)
        ahead_taken += status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(now + 295))))) ==
                       "HTTP/1.1 200 OK";
    EXPECT_EQ(ahead_taken, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(status_line(serve(request(op, fresh_token()))), "HTTP/1.1 200 OK") << i;
    onvif_nonce_capacity(before);
}

// A nonce file that cannot be read whole counts as none: after a restart with the file
// emptied, cut (inside a line, or at a line's end later on), filled with junk, or replaced by
// a link or a folder, a token accepted before is refused (tokens made before the start are),
// and a new one is taken. The file is written 0600, never through a link in its place.
TEST_F(ServeTest, ReplayIsRefusedAfterARestartWithADamagedNonceFile)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    const std::string path = root.path("/run/onvif_nonces");
    const std::string target = root.path("/data/elsewhere");
    struct Case {
        const char *name;
        std::function<void()> damage;
    } cases[] = {
        {"emptied", [&] { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
        {"cut inside a line", [&] {
             struct stat st {};
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             ASSERT_EQ(truncate(path.c_str(), st.st_size - 5), 0);
         }},
        {"cut at a line's end later on", [&] {
             std::string text = krv_read_file(path);
             text.erase(text.rfind('\n', text.size() - 2) + 1); // the end line goes
             text.erase(text.rfind('\n', text.size() - 2) + 1); // and the last nonce
             krv_write_file(path, text);
             struct timeval later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
             ASSERT_EQ(utimes(path.c_str(), later), 0);
         }},
        {"junk", [&] { krv_write_file(path, "\x01\x02 not a line of nonces\nfloor x\n"); }},
        {"junk after the lines", [&] { krv_write_file(path, krv_read_file(path) + "zz\n"); }},
        {"a link", [&] {
             krv_write_file(target, krv_read_file(path));
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onvif_nonce_store_open();
        onvif_nonce_clock_skew(3600 * 1000LL); // the tokens below are made after this start
        const std::string captured = digest_token(fresh_nonce(), utc_at(time(nullptr) - 20));
        ASSERT_EQ(status_line(serve(request(op, captured))), "HTTP/1.1 200 OK");
        onvif_nonce_clock_skew(0);
        c.damage();
        onvif_nonce_store_open(); // the restart
        EXPECT_EQ(status_line(serve(request(op, captured))), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(status_line(serve(request(op, fresh_token()))), "HTTP/1.1 200 OK");
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        unlink(target.c_str());
    }
    // The link's target is never written: it holds what it was given.
    krv_write_file(target, "mine\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    onvif_nonce_store_open();
    EXPECT_EQ(status_line(serve(request(op, fresh_token()))), "HTTP/1.1 200 OK");
    EXPECT_EQ(krv_read_file(target), "mine\n");
    // A 0644 file in its place is put right with the next token.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(status_line(serve(request(op, fresh_token()))), "HTTP/1.1 200 OK");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A nonce is kept only as long as a window could take its token again: one made by the
// reported UTC is gone 11 minutes on; one made by the wall clock stays, since the reported
// UTC's window (8 h behind) reaches it later.
TEST_F(ServeTest, NonceGoesOnceNoWindowCanTakeIt)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    onvif_nonce_store_open();
    const time_t now = time(nullptr), utc = onvif_reported_utc();
    ASSERT_GT(now - utc, 3600); // the default zone lies hours east
    const std::string by_utc = digest_token(fresh_nonce(), utc_at(utc + 5));
    const std::string by_wall = digest_token(fresh_nonce(), utc_at(now + 5));
    ASSERT_EQ(status_line(serve(request(op, by_utc))), "HTTP/1.1 200 OK");
    ASSERT_EQ(status_line(serve(request(op, by_wall))), "HTTP/1.1 200 OK");
    EXPECT_EQ(onvif_nonces_remembered(), 2u);
    ASSERT_EQ(krv_set_wall_clock(now + 5 * 60), 0); // 5 minutes on: both kept
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(onvif_reported_utc()))))),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(onvif_nonces_remembered(), 3u);
    ASSERT_EQ(krv_set_wall_clock(now + 11 * 60 + 10), 0); // 11 minutes past its Created
    const std::string later = digest_token(fresh_nonce(), utc_at(onvif_reported_utc()));
    EXPECT_EQ(status_line(serve(request(op, later))), "HTTP/1.1 200 OK");
    // The UTC ones gone (their Created passed the window and its margin), the wall-clock one
    // kept, and the new one.
    EXPECT_EQ(onvif_nonces_remembered(), 2u);
    EXPECT_EQ(status_line(serve(request(op, by_wall))), "HTTP/1.1 400 Bad Request");
}

// A write of the nonce file that fails is tried again with the next token: the nonces
// accepted meanwhile are in the file afterwards, and refused after a restart.
TEST_F(ServeTest, FailedNonceFileWriteIsTriedAgain)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    onvif_nonce_store_open();
    const time_t now = time(nullptr);
    const std::string path = root.path("/run/onvif_nonces");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0); // no file can be written there now
    const std::string during = digest_token(fresh_nonce(), utc_at(now + 5));
    EXPECT_EQ(status_line(serve(request(op, during))), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(now + 6))))), "HTTP/1.1 200 OK");
    ASSERT_EQ(rmdir(path.c_str()), 0);
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(now + 7))))), "HTTP/1.1 200 OK");
    onvif_nonce_store_open(); // a restart
    EXPECT_EQ(onvif_nonces_remembered(), 3u);
    EXPECT_EQ(status_line(serve(request(op, during))), "HTTP/1.1 400 Bad Request");
}

// An accepted token stays refused after a restart (the nonces are read back from the run-time
// folder) and when the clock has moved on by the zone's 8 hours, where the reported UTC's
// window reaches its Created; without the file of an earlier run, tokens created before the
// start are refused.
TEST_F(ServeTest, NoncesOutliveRestartAndTheZoneWindow)
{
    const std::string op = std::string("<tds:GetDeviceInformation xmlns:tds=\"") + kTds + "\"/>";
    const time_t now = time(nullptr);
    const std::string before_start = digest_token(fresh_nonce(), utc_at(now - 30));
    onvif_nonce_store_open(); // the first start: no file of an earlier run
    EXPECT_EQ(status_line(serve(request(op, before_start))), "HTTP/1.1 400 Bad Request");
    const std::string created = utc_at(now);
    const std::string captured = digest_token(fresh_nonce(), created);
    ASSERT_EQ(status_line(serve(request(op, captured))), "HTTP/1.1 200 OK");
    EXPECT_TRUE(krv_exists("/run/onvif_nonces"));
    onvif_nonce_store_open(); // a restart
    EXPECT_EQ(status_line(serve(request(op, captured))), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(serve(request(op, fresh_token()))), "HTTP/1.1 200 OK");
    // A token from before this start is taken now: the earlier run's nonces are known.
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(now - 30))))), "HTTP/1.1 200 OK");
    // 8 h 1 min on, and long after the memory's own minimum: the reported UTC is near Created.
    onvif_nonce_clock_skew(3600 * 1000LL);
    ASSERT_EQ(krv_set_wall_clock(now + 8 * 3600 + 60), 0);
    ASSERT_LT(std::labs(long(onvif_reported_utc() - now - 60)), 5L);
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), created)))), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line(serve(request(op, captured))), "HTTP/1.1 400 Bad Request");
    onvif_nonce_store_open();
    EXPECT_EQ(status_line(serve(request(op, captured))), "HTTP/1.1 400 Bad Request");
    // Once neither window can reach them the nonces go.
    const size_t held = onvif_nonces_remembered();
    ASSERT_EQ(krv_set_wall_clock(now + 8 * 3600 + 900), 0);
    onvif_nonce_clock_skew(2 * 3600 * 1000LL);
    EXPECT_EQ(status_line(serve(request(op, digest_token(fresh_nonce(), utc_at(onvif_reported_utc()))))),
              "HTTP/1.1 200 OK");
    EXPECT_LT(onvif_nonces_remembered(), held);
    onvif_nonce_clock_skew(0);
}

TEST(OnvifCreated, TimesAndNotTimes)
{
    time_t t = 0;
    EXPECT_TRUE(onvif_created_time("2026-01-01T00:00:00Z", &t));
    EXPECT_EQ(t, 1767225600);
    EXPECT_TRUE(onvif_created_time("2026-01-01T01:30:00.123+01:30", &t));
    EXPECT_EQ(t, 1767225600);
    EXPECT_TRUE(onvif_created_time("2026-01-01T00:00:00", &t));
    for (const char *bad : {"2026-01-01", "2026-01-01T00:00Z", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00ZZ",
                            "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00+1", "x2026-01-01T00:00:00Z"})
        EXPECT_FALSE(onvif_created_time(bad, &t)) << bad;
}

// What a request may cost is bounded before it is dispatched: a message beyond a limit is
// answered with a fault (or 413) at once, one within them is served.
TEST_F(ServeTest, RequestLimits)
{
    auto attrs = [](int n, const char *form) {
        std::string a;
        char buf[48];
        for (int i = 0; i < n; i++) {
            snprintf(buf, sizeof buf, form, i);
            a += buf;
        }
        return a;
    };
    const std::string op = std::string("<tds:GetSystemDateAndTime xmlns:tds=\"") + kTds + "\"/>";
    // An envelope whose Body element carries the attributes.
    auto body_attrs = [&](const std::string &a) {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body" + a +
               ">" + op + "</s:Body></s:Envelope>";
    };
    auto chunked = [](const std::string &env) {
        std::string req = "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: application/soap+xml"
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t i = 0; i < env.size(); i += 1000) {
            const std::string part = env.substr(i, 1000);
            char size[16];
            snprintf(size, sizeof size, "%zx\r\n", part.size());
            req += size + part + "\r\n";
        }
        return req + "0\r\n\r\n";
    };
    // Header elements nested `levels` deep, each declaring `per` namespaces.
    auto declaring = [&](int levels, int per) {
        std::string open, close;
        for (int i = 0; i < levels; i++) {
            open += "<n" + std::to_string(i) + attrs(per, " xmlns:p%x=\"u\"") + ">";
            close = "</n" + std::to_string(i) + ">" + close;
        }
        return request(op, open + close);
    };
    std::string nested;
    for (int i = 0; i < 70; i++)
        nested += "<a>";
    for (int i = 0; i < 70; i++)
        nested += "</a>";
    const struct {
        const char *what;
        std::string req;
        bool served;
    } cases[] = {
        {"200 attributes", http(body_attrs(attrs(200, " a%x=\"\""))), true},
        {"200 attributes, chunked", chunked(body_attrs(attrs(200, " a%x=\"\""))), true},
        {"400 namespace declarations in scope", declaring(2, 200), true},
        {"200,000 attributes", http(body_attrs(attrs(200000, " a%x=\"\""))), false},
        {"20,000 attributes within the body size", http(body_attrs(attrs(20000, " a%x=\"\""))), false},
        {"20,000 attributes, chunked", chunked(body_attrs(attrs(20000, " a%x=\"\""))), false},
        {"2,000 namespace declarations", http(body_attrs(attrs(2000, " xmlns:n%x=\"u\""))), false},
        {"600 namespace declarations in scope", declaring(3, 200), false},
        {"nesting of 70", request(op, nested), false},
        {"long name", request(op, "<" + std::string(2000, 'x') + "/>"), false},
        {"document type", http("<!DOCTYPE x [<!ENTITY a \"b\">]>" + body_attrs("")), false},
        {"end tag that does not match", request(op, "<a></b>"), false},
        {"body of 300 KiB", request(op, "<x>" + std::string(300 * 1024, 'x') + "</x>"), false},
        {"body of 300 KiB, chunked", chunked(envelope(op, "<x>" + std::string(300 * 1024, 'x') + "</x>")), false},
        {"announced 100 MiB", std::string("POST / HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n<a"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = serve(c.req);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c.served) {
            EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << reply.substr(0, 2000);
            EXPECT_NE(reply.find("UTCDateTime"), std::string::npos);
            continue;
        }
        EXPECT_NE(status_line(reply).substr(0, 12), "HTTP/1.1 200") << reply.substr(0, 2000);
        EXPECT_EQ(reply.find("UTCDateTime"), std::string::npos);
        EXPECT_LT(s, 1.0);
    }
}

// An attachment is stored only for a request whose login holds, only as large as a firmware
// package may be, and not kept when the request fails.
TEST_F(ServeTest, AttachmentsAfterTheLoginOnly)
{
    const std::string file = root.path("/mnt/mtd/dvs/mobile/tmpfs/tempfile");
    mkdir(root.path("/mnt/mtd").c_str(), 0755);
    mkdir(root.path("/mnt/mtd/dvs").c_str(), 0755);
    mkdir(root.path("/mnt/mtd/dvs/mobile").c_str(), 0755);
    mkdir(root.path("/mnt/mtd/dvs/mobile/tmpfs").c_str(), 0755);
    auto mtom = [](const std::string &header, size_t size) {
        const std::string env = envelope(std::string("<tds:UpgradeSystemFirmware xmlns:tds=\"") + kTds +
                                             "\"><tds:Firmware><xop:Include xmlns:xop=\"http://www.w3.org/2004/08/"
                                             "xop/include\" href=\"cid:fw@x\"/></tds:Firmware>"
                                             "</tds:UpgradeSystemFirmware>",
                                         header);
        std::string body = "--B42\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\""
                           "\r\nContent-ID: <root@x>\r\n\r\n" +
                           env + "\r\n--B42\r\nContent-Type: application/octet-stream\r\nContent-ID: <fw@x>\r\n\r\n";
        body.append(size, 'F');
        body += "\r\n--B42--\r\n";
        return http(body, "multipart/related; boundary=\"B42\"; type=\"application/xop+xml\"; start=\"<root@x>\"; "
                          "start-info=\"application/soap+xml\"");
    };
    struct stat st;
    std::string reply = serve(mtom("", 1 << 20));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(stat(file.c_str(), &st), 0) << "an attachment without login was stored";
    reply = serve(mtom(digest_token(fresh_nonce(), utc_now(), "wrong"), 1 << 20));
    EXPECT_NE(reply.find("wsse:FailedAuthentication"), std::string::npos);
    EXPECT_NE(stat(file.c_str(), &st), 0) << "an attachment with a wrong login was stored";
    reply = serve(mtom(fresh_token(), ONVIF_MAX_ATTACHMENT + 1));
    EXPECT_NE(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(stat(file.c_str(), &st), 0) << "an attachment larger than a firmware package was kept";
    reply = serve(mtom(fresh_token(), 1 << 20));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << reply.substr(0, 2000);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
}

// Broken requests: a tag left open is refused before parsing, and a SOAP body that names no
// operation gets a sender fault; a POST that is not SOAP (no content type) ends without a
// reply, and so does a request without a request line.
TEST_F(ServeTest, GarbageIsAnsweredNotCrashed)
{
    struct Case {
        std::string req;
        int result;
        std::string status, text;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n<a><b", SOAP_OK, "", ""},
        {request("<unclosed"), SOAP_FAULT, "HTTP/1.1 400 Bad Request", "<detail>malformed tag</detail>"},
        {request(""), SOAP_NO_METHOD, "HTTP/1.1 400 Bad Request",
         "Method '' not implemented: method name or namespace not recognized"},
        {"\r\n\r\n", SOAP_EOF, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.req);
        std::string reply;
        EXPECT_EQ(onvif_serve_buffer(c.req.data(), c.req.size(), &reply), c.result);
        EXPECT_EQ(status_line(reply), c.status);
        if (c.status.empty()) {
            EXPECT_EQ(reply, "");
        } else {
            EXPECT_NE(reply.find("<SOAP-ENV:Fault>"), std::string::npos) << reply;
            EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
        }
    }
}
} // namespace
