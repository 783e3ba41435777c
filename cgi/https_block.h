// The web server's TLS block file /data/https.conf: empty while TLS is off, else the listener
// on port 443 with one of two certificate lines.
#pragma once
#include <string>

constexpr const char HTTPS_CONF[] = "/data/https.conf";
// Certificate under the web server's own certificate folder (port settings page); the
// folder is the server's variable certs_dir, this device path.
constexpr const char HTTPS_PEM_CERTS_DIR[] = "ssl.pemfile= certs_dir +  \"/server.pem\"";
constexpr const char HTTPS_PEM_CERTS_DIR_FILE[] = "/home/lighttpd/config/certs/server.pem";
// Certificate in /data (TLS switch).
constexpr const char HTTPS_PEM_DATA_FILE[] = "/data/server.pem";
// The TLS switch's certificate line, naming the file as the web server opens it (under the
// device root in simulation).
std::string https_pem_data_line();

// The block file's text: the block (pem_line != null) or nothing.
std::string https_conf_text(const char *pem_line);

// True when the file (a device path) holds what the web server needs to start TLS from one
// file: a certificate and the private key that matches it (PEM, key not encrypted).
bool https_pem_loads(const char *device_path);
