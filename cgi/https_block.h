// The web server's TLS block file /data/https.conf: empty while TLS is off, else the listener
// on port 443 with one of two certificate lines.
#pragma once

constexpr const char HTTPS_CONF[] = "/data/https.conf";
// Certificate under the web server's own certificate folder (port settings page).
constexpr const char HTTPS_PEM_CERTS_DIR[] = "ssl.pemfile= certs_dir +  \"/server.pem\"";
// Certificate in /data (TLS switch).
constexpr const char HTTPS_PEM_DATA[] = "ssl.pemfile= \"/data/server.pem\"";

// Replaces the block file with the block (pem_line != null) or empties it, then syncs.
void https_conf_write(const char *pem_line);
