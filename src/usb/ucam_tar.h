// Unpacking of a gzip-compressed tar archive that a USB host sent, without trusting it: the
// members are written into a fresh temporary folder (no owners, modes of our own) and only
// when every member is a plain file or folder with a relative name free of ".." are the
// files copied into the target folder. Absolute names, "..", links, devices, FIFOs and the
// extended-header kinds refuse the whole archive, and nothing outside the temporary folder
// is written.
#pragma once
#include <cstddef>
#include <cstdint>

// 0, or -1 (null argument, unreadable or refused archive, failed write).
int tarFile(const char *archive, const char *target_dir);

// The checks of one member header (512 bytes): 0 for a plain file ('f') or folder ('d') with
// an acceptable name written to `name` (size `cap`), its size in `*size`; -1 otherwise.
int ucam_tar_member(const uint8_t header[512], char *name, size_t cap, char *kind, uint64_t *size);
