// Small pieces shared by the plugins: the fixed init and cleanup, settings lines in replies,
// decimal words and JSON text.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "buffer.h"
#include "conhelper.h"
#include "plugin.h"

// Fills a plugin row whose init returns nothing and whose cleanup does nothing.
void plugin_fill(plugin_t *p, handler_t (*pre)(request *, response *), void (*post)(request *, response *, void *),
                 void (*after)(request *, response *, void *));

// Appends every entry of the list as a line key="value" (LF).
void buffer_append_lines(buffer *b, configure *c);

// A text of decimal digits only (the empty text counts and reads as 0); the value wraps, so
// its low bits are those of the written number. False for any other text or null.
bool cgi_digits_value(const char *s, unsigned long long *out);

// The text with ", \ and control characters escaped for a JSON string.
std::string cgi_json_escape(const char *s);

// Splits the request's parameter text (GET query or POST body) into its list.
void cgi_split(request *req);

// True when the device path names an existing file or folder.
bool cgi_exists(const char *device_path);
// Creates an empty file (kept when it exists); 0 or -1.
int cgi_touch(const char *device_path);

// The camera's answer to an inquiry: its length (-1 when none came within 2 s) and bytes.
struct cgi_answer {
    int n = -1;
    unsigned char bytes[32] = {0};
};
// Sends the inquiry and waits for its answer.
cgi_answer cgi_ask(std::initializer_list<unsigned char> frame);

// Hands the list as setting lines key="value" (LF) to the response.
void cgi_set_lines(response *resp, configure *c);
// Stores every parameter of the request (split first) in a new list.
configure *cgi_params_list(request *req);
// Stores the settings list in the `key = "value"` file at `path`, all or nothing. "" when it
// was stored; the Failed answer naming the parameter and the reason when nothing was: a
// parameter of the request was too long to keep, a numeric setting is no number or outside the
// range its reader accepts (krv_setting_ranges.h), a value lies outside its field, or a key or
// value cannot be written and read back as it is.
std::string cgi_save_settings(request *req, configure *c, const char *path);
// The Failed answer with a message.
std::string cgi_failed_reply(const std::string &msg);
// The value of a request parameter (after splitting), or null.
const char *cgi_param(request *req, const char *key);
// True when `device_path` resolves (links followed) to an existing file inside one of the
// device folders `dirs` (mapped under the device root); the resolved device path is put in
// `resolved` so the caller opens what was checked.
bool cgi_path_inside(const char *device_path, std::initializer_list<const char *> dirs, std::string *resolved);

// Files changed as one save: each change is made in turn; when one cannot be made, those
// already made are put back, so a Failed answer leaves every file as it was.
class cgi_file_batch {
public:
    // Queues the file (a device path) to hold `text`, or to be removed.
    void write(const std::string &device_path, const std::string &text);
    void remove(const std::string &device_path);
    // Makes the queued changes: "" when every one was made, else what could not be written
    // and why (the ones made before it are put back).
    std::string commit();
    // Puts back every change commit made (a later step of the save failed).
    void undo();
    // Records the file (a device path) as it is now, for undo to put back after the caller
    // changed it by other means.
    void keep(const std::string &device_path);

private:
    struct change {
        std::string path, text;
        bool remove = false;
        bool had = false;      // the file was there before
        std::string old;       // and held this
    };
    std::vector<change> queued_;
    size_t made_ = 0;
};
