// Settings-file store of the CGI programs: the key/value list read from and written to the
// `key = "value"` files under /data (device paths, mapped under the device root).
#pragma once
#include <cstdint>
#include <string>

#include "buffer.h"
#include "http.h"

struct configure_t {
    buffer_entry_t list; // entry_t * array in insertion order; curIdx is the cursor
    entry_t *(*getparameter)(configure_t *, const char *key);
    entry_t *(*next)(configure_t *);
    bool (*hasNext)(configure_t *);
    buffer_entry_t *(*join)(configure_t *, const char *separator);
    void (*seek)(configure_t *);
    void (*put)(configure_t *, const char *key, const char *value);
    void (*parser)(configure_t *, const char *query);
    void (*recvfrom)(void *buffer, const char *query);
};
typedef configure_t configure;

struct config_keys_t {
    const char *k;
    uint8_t klen;
    uint8_t ktype; // 0 a key, 1 the end of the list
};
typedef config_keys_t config_keys;

enum modify_type_e { MODIFY_ADD = 0, MODIFY_RM = 1, MODIFY_UPDATE = 2 };
typedef modify_type_e MODIFY_TYPE;

configure *configure_init();
void configure_free(configure *conf);

void trim(char *s, const char *seps);
void ltrim(char *s, const char *seps);
void rtrim(char *s, const char *seps);
int Cstrpos(const char *haystack, const char *needle);

void configure_parse2web(configure *conf, const config_keys *keys, const char *path);
void configure_parse2web_single(configure *conf, const char *key, int klen, const char *path);
// The writers store all of the list or nothing: when a key or value cannot be written and read
// back as it is (krv_conf_value_fault), nothing is written, the refusal is logged and they
// return -1 (`why` then names the setting and the reason). A file that could not be written
// (full or read-only disk, no descriptor) returns -1 as well, logged once, `why` naming the file and the reason; the
// old file then stays whole. 0 when the list was stored (or no key of it is in the file, or the
// file is missing: configure_parse2file never creates it).
int configure_parse2file(configure *conf, const char *path, std::string *why = nullptr);
// The new text of the `key = "value"` file `path` whose old text is `old`, the list's values
// put into the lines of their keys (configure_parse2file's rewrite, without writing); true when
// at least one key of the list is in the file.
bool configure_parse2text(configure *conf, const char *path, const std::string &old, std::string &updated);
int configure_update2file(configure *conf, const char *path, MODIFY_TYPE type, std::string *why = nullptr);
int configure_update2file_value(configure *conf, const char *path, MODIFY_TYPE type);
// True (logged, `why` filled when given) when an entry of the list cannot be stored.
bool configure_refused(configure *conf, const char *path, std::string *why);
void setDns(const char *server);

// Pause after every settings write before the file-system buffers are synced (ms);
// tests that rewrite in a loop may shorten it.
extern unsigned g_conf_write_pause_ms;
// Whether every settings write ends with a sync of the file systems (fuzzing turns it off).
extern bool g_conf_write_sync;
