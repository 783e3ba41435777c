// Prints every key of camcored's settings-sync receiver tables, one line each, with the form
// the receiver checks its values against, tab-separated:
//   file  key  range  LO  HI          a number of LO-HI
//   file  key  form   KIND  MAX_LEN  WORDS   a value of that form (krv_setting_ranges.h)
//   file  key  any                    anything the settings line carries
// so that a test can walk the receiver's own table rather than a list of its keys.
#include <cinttypes>
#include <cstdio>

#include "config/send_web_sync_by_udp.h"
#include "krv_setting_ranges.h"

namespace {

const char *form_kind_name(setting_form_kind kind)
{
    switch (kind) {
    case FORM_CHOICE: return "choice";
    case FORM_IPV4: return "ipv4";
    case FORM_MULTICAST: return "multicast";
    case FORM_MASK: return "mask";
    case FORM_HOST: return "host";
    case FORM_HOST_LIST: return "host_list";
    case FORM_TEXT: return "text";
    case FORM_WORD: return "word";
    case FORM_FILE_NAME: return "file_name";
    case FORM_URL: return "url";
    case FORM_PASSPHRASE: return "passphrase";
    case FORM_PORT: return "port";
    case FORM_DIGITS: return "digits";
    }
    return "?";
}

} // namespace

int main()
{
    for (const auto &t : g_settings_sync_tables) {
        for (size_t i = 0; i < t.count; ++i) {
            const char *key = t.keys[i];
            if (const setting_range *r = setting_range_find(t.path, key))
                printf("%s\t%s\trange\t%" PRId64 "\t%" PRId64 "\n", t.path, key, r->lo, r->hi);
            else if (const setting_form *f = setting_form_find(t.path, key))
                printf("%s\t%s\tform\t%s\t%zu\t%s\n", t.path, key, form_kind_name(f->kind), f->max_len,
                       f->words ? f->words : "");
            else
                printf("%s\t%s\tany\n", t.path, key);
        }
    }
    return 0;
}
