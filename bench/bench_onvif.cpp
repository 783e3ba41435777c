// Requests per second that onvifd's SOAP service answers for a forwarded operation
// (device SystemReboot) and for media GetProfiles and GetStreamUri, without authentication
// and with a PasswordDigest UsernameToken checked against /data/passwd.conf. Each request is a whole HTTP POST served from memory on
// a fresh gSOAP context (HTTP and XML parsing, dispatch, the check, the reply), so the figure
// is the service's own cost without the network.
//
//   build/bench/bench_onvif [--benchmark_filter=...]   (in a scratch device root of its own)
#include "krv_path.h"
#include "dbgout.h"
#include "onvif_file_mng.h"
#include "onvif_server.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <openssl/sha.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {
// Base64 with padding: each group of three bytes becomes a 24-bit number, read out as four 6-bit
// indexes into t. The 20-byte SHA-1 digest makes seven groups, so 28 characters ending in one '=';
// the 16-byte nonce makes six, so 24 ending in two.
std::string b64(const unsigned char *p, size_t n)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        // Bytes beyond n count as zero and are not read, so a short last group still gives valid
        // indexes.
        unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < n ? t[(v >> 6) & 63] : '=';
        out += i + 2 < n ? t[v & 63] : '=';
    }
    return out;
}

const char kReboot[] = "<tds:SystemReboot xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>";
const char kGetProfiles[] = "<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>";
const char kGetStreamUri[] =
    "<trt:GetStreamUri xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/"
    "schema\"><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
    "</tt:Transport></trt:StreamSetup><trt:ProfileToken>mainStream_Profile_Token</trt:ProfileToken>"
    "</trt:GetStreamUri>";

// Builds the complete HTTP message, with body placed unchanged inside the SOAP Body. Each body
// must therefore declare its own namespace prefixes, as the constants above do.
std::string request(bool with_token, const char *body)
{
    std::string header;
    if (with_token) {
        // The password here and the user name in the header must match what main writes to
        // passwd.conf, or the token runs would measure a refusal.
        const std::string nonce = "0123456789abcdef", created = "2026-01-01T00:00:00Z", pw = "pw";
        // The digest covers the raw nonce, not its Base64 form, then the creation time and the
        // password: 16 + 20 + 2 = 38 bytes in this order.
        std::string text = nonce + created + pw;
        unsigned char md[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), md);
        header = "<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                 "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
                 "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>admin"
                 "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
                 "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
                 b64(md, sizeof md) + "</wsse:Password><wsse:Nonce>" +
                 b64(reinterpret_cast<const unsigned char *>(nonce.data()), nonce.size()) +
                 "</wsse:Nonce><wsu:Created>" + created +
                 "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
    }
    // The envelope is finished before the HTTP head because Content-Length needs its final size.
    std::string env = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
                      header +
                      "<s:Body>" + body + "</s:Body></s:Envelope>";
    return "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: application/soap+xml\r\n"
           "Content-Length: " +
           std::to_string(env.size()) + "\r\n\r\n" + env;
}

// Shared by all the benchmarks below. The request is built once, ahead of the timed loop, so the
// client's hashing and string work stay out of the figure.
void serve(benchmark::State &state, bool auth, const char *body = kReboot)
{
    // A global of the service, set on every run so that no benchmark inherits the mode of the one
    // before.
    g_onvif_authentication = auth ? 1 : 0;
    const std::string req = request(auth, body);
    std::string reply;
    for (auto _ : state) {
        onvif_serve_buffer(req.data(), req.size(), &reply);
        benchmark::DoNotOptimize(reply);
    }
    // Checked after the loop to keep the comparison out of the timing. Without it, a quickly
    // refused request would show up as high throughput. 15 is the length of the status text.
    if (reply.compare(0, 15, "HTTP/1.1 200 OK") != 0)
        state.SkipWithError("the request was not answered 200");
    // kIsRate divides the count by the measured time: 50000 iterations in 2 s report 25000.
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ForwardedNoAuth(benchmark::State &state) { serve(state, false); }
void BM_ForwardedDigestToken(benchmark::State &state) { serve(state, true); }
void BM_GetProfilesNoAuth(benchmark::State &state) { serve(state, false, kGetProfiles); }
void BM_GetProfilesDigestToken(benchmark::State &state) { serve(state, true, kGetProfiles); }
void BM_GetStreamUriNoAuth(benchmark::State &state) { serve(state, false, kGetStreamUri); }
void BM_GetStreamUriDigestToken(benchmark::State &state) { serve(state, true, kGetStreamUri); }
BENCHMARK(BM_ForwardedNoAuth);
BENCHMARK(BM_ForwardedDigestToken);
BENCHMARK(BM_GetProfilesNoAuth);
BENCHMARK(BM_GetProfilesDigestToken);
BENCHMARK(BM_GetStreamUriNoAuth);
BENCHMARK(BM_GetStreamUriDigestToken);
} // namespace

int main(int argc, char **argv)
{
    // mkdtemp replaces the X's in place, so this must be a writable array, and dir points into it
    // until the end of main.
    char tmpl[] = "/tmp/krvbench.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        return 1;
    std::filesystem::create_directories(std::string(dir) + "/data");
    std::filesystem::create_directories(std::string(dir) + "/dev");
    setenv("KRV_ROOT", dir, 1);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first request.
    std::ofstream(std::string(dir) + "/data/passwd.conf") << "username = \"admin\"\nuserpasswd = \"pw\"\n";
    // The service's trace lines would drown the report: they go nowhere, and the report goes
    // to the original standard output.
    int report_fd = dup(1);
    // The duplicate has to exist before freopen redirects stdout, or the way back to the original
    // output would be lost.
    if (report_fd < 0 || !freopen("/dev/null", "w", stdout))
        return 1;
    g_debug_flag = 10;
    GetOnvifSysInfoDefault(&g_OnvifSysInfo); // the three built-in profiles
    std::ofstream report("/dev/fd/" + std::to_string(report_fd));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    // The reporter's default stream, std::cout, now ends in /dev/null, so the report needs the
    // saved descriptor.
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
