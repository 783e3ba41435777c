// The files of the settings profiles, shared by the web CGI (which stores them) and camcored
// (which cleans up at start): a profile is kept in /data/profile_<id>.conf only while the
// catalogue /data/profiles.conf names it, so /data holds no more profiles than the catalogue.
#pragma once

// Held (flock) by a CGI run while it stores a profile and its catalogue entry, and by every
// clean-up, so a clean-up never takes a profile whose entry is being written.
constexpr const char *KRV_PROFILE_LOCK = "/dev/web_profiles.lock";

// Takes the profile lock: an open descriptor to pass to krv_profile_unlock, or -1 (then the
// caller goes on without it).
int krv_profile_lock();
void krv_profile_unlock(int fd);

// Removes from the folder (a device path, "/data") every profile file, "profile_" followed by
// 15 characters of a-z and 0-9 and ".conf", that the catalogue `catalogue` (a device path)
// does not name (by a `path.<id>` key or as the file such a key's value names). Call it with
// the lock held.
// The number of files removed, or -1 when the folder cannot be read.
int krv_profile_prune(const char *device_dir, const char *catalogue);
