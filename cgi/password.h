// Password transport: the web page sends each password RSA-encrypted (PKCS#1 v1.5) with the
// public half of the device's key pair and Base64-encoded; this turns it back.
#pragma once
#include <cstddef>

// Where the private key (PEM) lives: the setting `rsa_private_key` of /data/webcfg.conf,
// shared with camcored, or /data/rsa_private_key.pem when the setting is absent. The key
// pair is made per device, never shipped in the programs.
const char *web_rsa_key_path();

// Decrypts the Base64 text into `orignal` (which the caller zeroes; at most 117 bytes for a
// 1024-bit key are written, without a terminator). 1 on success, -1 on failure.
int decrypted(const char *encrtypt_b64, size_t len, char *orignal);
