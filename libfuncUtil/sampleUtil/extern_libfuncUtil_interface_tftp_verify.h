// Authenticity of files fetched over tftp: a component, command script or package is
// installed or run only when its detached signature (the file NAME.sig fetched beside it)
// verifies against the public key the camera trusts.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the trusted public key (PEM: RSA, EC, Ed25519 or Ed448) is read from, a device path.
#define SAMPLE_TFTP_VERIFY_KEY_DEFAULT "/home/modules/keys/tftp_verify_pub.pem"

// Sets the key's path (a device path, under 256 bytes): 0, or -1 for a null or long path.
int32_t sample_tftp_set_verify_key_path(const char *path);
// The key's path in force.
const char *sample_tftp_get_verify_key_path(void);

// 0 when the signature in sig_path is a valid signature of the file's whole contents by the
// trusted key (SHA-256 for RSA and EC keys, the scheme's own hash for Ed25519 and Ed448);
// -1 otherwise (missing file, signature or key, or a wrong signature).
int32_t sample_tftp_verify_file(const char *path, const char *sig_path);

// The same check of bytes already read: 0 when the signature in sig_path signs exactly
// data[0..len) by the trusted key, -1 otherwise. A caller that verifies a file and then uses
// it checks and uses the same bytes, so a file replaced between the two changes nothing.
int32_t sample_tftp_verify_data(const void *data, size_t len, const char *sig_path);
