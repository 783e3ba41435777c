// Settings profiles: named captures of the camera's settings in /data/profile_<id>.conf, the
// catalogue of quick profiles in /data/profiles.conf, and bringing a profile back.
#pragma once
#include <string>

#include "conhelper.h"
#include "http.h"

constexpr const char *PROFILE_CATALOGUE = "/data/profiles.conf";
constexpr int PROFILE_ID_LEN = 15;

// The groups of a profile file, in their order.
extern const char *const PROFILE_GROUPS[6];

// A new identifier of 15 characters from a-z and 0-9, drawn from the kernel's random source,
// whose profile file does not exist yet; false when no random bytes could be had.
bool profile_new_id(std::string &id);
// "/data/profile_<id>.conf"
std::string profile_path(const std::string &id);
// True when a path the catalogue names is a profile file: exactly the path of an identifier
// of 15 characters from a-z and 0-9, and a regular file there (no link). The profile actions
// open or delete nothing else, whatever the catalogue holds.
bool profile_file_ok(const char *path);

// The catalogue keys of an identifier: "name.<id>", "path.<id>", "preset.<id>", "desc.<id>".
std::string profile_key(const char *kind, const std::string &id);
// The four catalogue keys of a quick profile, in a new list (the caller frees it).
configure *profile_catalogue_lines(const std::string &id, const char *name, const std::string &path,
                                   const char *preset, const std::string &description);
// Appends the four catalogue keys of a quick profile, all or none: 0, or -1 (`why` says why).
int profile_catalogue_add(const std::string &id, const char *name, const std::string &path, const char *preset,
                          const std::string &description, std::string *why);

// The actions of Part two: apply a catalogued profile, import a profile file by its path.
// Each fills the reply text and sets the response status.
std::string handle_apply_profile(request *req, response *resp);
std::string handle_parse_profile(request *req, response *resp);

extern const char *const PROFILE_PARAMETER_ERROR;
