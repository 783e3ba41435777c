// RTMPS: librtmp runs TLS through GnuTLS but never checks the server's certificate. The check
// here is installed into librtmp's TLS credentials, so it runs inside the TLS handshake,
// before the RTMP handshake and the first RTMP message: the chain must lead to a CA of the
// store named by the "rtmps_ca_file" setting (the system's store when it is empty) and the
// certificate must name the URL's host. A refused server fails the handshake, so the
// connection fails and is closed. Sessions are held to TLS 1.2 (see rtmp_tls_install_check).
#include "stream/rtmp/rtmp_internal.h"

#include "krv_log.h"
#include "krv_path.h"
#include "config/parse_config.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <mutex>
#include <string>
#include <vector>

#define LOG_TAG LOG_TAG_RTMP

// librtmp's TLS context: with GnuTLS, a record that starts with the certificate credentials
// every client session uses.
extern "C" void *RTMP_TLS_ctx;

namespace
{

struct librtmp_tls_ctx {
    gnutls_certificate_credentials_t cred;
    gnutls_priority_t prios;
};

// The host the connection being made on this thread must present a certificate for.
thread_local std::string t_expected_host;

int verify_in_handshake(gnutls_session_t session)
{
    return rtmp_tls_verify_peer(session, t_expected_host.c_str()) == 0 ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

int load_store(gnutls_x509_trust_list_t list)
{
    const char *file = g_media_config.gConfig_rtmps_ca_file;
    if (file && *file) {
        std::string path = krv_path(file);
        int n = gnutls_x509_trust_list_add_trust_file(list, path.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
        if (n <= 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: no CA certificate in %s\n", file);
        return n;
    }
    int n = gnutls_x509_trust_list_add_system_trust(list, 0, 0);
    if (n <= 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: the system's CA store is empty\n");
    return n;
}

} // namespace

int rtmp_tls_verify_peer(void *gnutls_session, const char *host)
{
    auto session = static_cast<gnutls_session_t>(gnutls_session);
    if (!session || !host || !*host) {
        if (!rtmp_attempt_quiet())
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: no server host to check the certificate against\n");
        return -1;
    }
    unsigned count = 0;
    const gnutls_datum_t *certs = gnutls_certificate_get_peers(session, &count);
    if (!certs || count == 0) {
        if (!rtmp_attempt_quiet())
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: server %s sent no certificate\n", host);
        return -1;
    }
    std::vector<gnutls_x509_crt_t> chain;
    int result = -1;
    gnutls_x509_trust_list_t list = nullptr;
    if (gnutls_x509_trust_list_init(&list, 0) < 0)
        return -1;
    for (unsigned i = 0; i < count && i < 16; i++) {
        gnutls_x509_crt_t crt;
        if (gnutls_x509_crt_init(&crt) < 0)
            break;
        if (gnutls_x509_crt_import(crt, &certs[i], GNUTLS_X509_FMT_DER) < 0) {
            gnutls_x509_crt_deinit(crt);
            break;
        }
        chain.push_back(crt);
    }
    if (chain.size() == std::min(count, 16u) && load_store(list) > 0) {
        gnutls_typed_vdata_st data[2] = {
            {GNUTLS_DT_DNS_HOSTNAME, (unsigned char *)host, 0},
            {GNUTLS_DT_KEY_PURPOSE_OID, (unsigned char *)GNUTLS_KP_TLS_WWW_SERVER, 0},
        };
        unsigned status = 0;
        int rc = gnutls_x509_trust_list_verify_crt2(list, chain.data(), (unsigned)chain.size(), data, 2, 0, &status,
                                                    nullptr);
        if (rc < 0) {
            if (!rtmp_attempt_quiet())
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: certificate check of %s failed: %s\n", host, gnutls_strerror(rc));
        } else if (status != 0) {
            gnutls_datum_t why{};
            gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &why, 0);
            if (!rtmp_attempt_quiet())
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: server %s refused: %s\n", host, why.data ? (char *)why.data : "");
            gnutls_free(why.data);
        } else {
            result = 0;
        }
    } else {
        if (!rtmp_attempt_quiet())
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: server %s refused: its certificate cannot be checked\n", host);
    }
    for (gnutls_x509_crt_t c : chain)
        gnutls_x509_crt_deinit(c);
    gnutls_x509_trust_list_deinit(list, 1);
    return result;
}

int rtmp_tls_install_check(void)
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        auto *ctx = static_cast<librtmp_tls_ctx *>(RTMP_TLS_ctx);
        if (!ctx || !ctx->cred) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmps: librtmp has no TLS context, RTMPS servers cannot be checked\n");
            return;
        }
        gnutls_certificate_set_verify_function(ctx->cred, verify_in_handshake);
        // librtmp reads TLS records as if they were socket reads: the messages a TLS 1.3
        // server sends after its handshake break the RTMP handshake, so sessions stay on 1.2.
        gnutls_priority_t tls12;
        if (gnutls_priority_init(&tls12, "NORMAL:-VERS-TLS1.3", nullptr) == 0) {
            gnutls_priority_deinit(ctx->prios);
            ctx->prios = tls12;
        }
        installed = true;
    });
    return installed ? 0 : -1;
}

// Every connection sets the host its server must prove before it connects.
void rtmp_tls_expect_host(const char *host, int len)
{
    t_expected_host.assign(host ? host : "", host && len > 0 ? (size_t)len : 0);
}
