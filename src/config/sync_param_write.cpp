// Settings sync: the dispatch of received texts, the key tables and the line rewrite.
#include "config/send_web_sync_by_udp.h"

#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_setting_ranges.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#define LOG_TAG "syncParam"

namespace {

const char *const kVideoKeys[] = {
    "vinorm",      "profile",      "protocol_1",  "size_1",     "size_2",      "bps_1",        "bps_2",
    "fps_1",       "fps_2",        "gop_1",       "gop_2",      "rcmode_1",    "rcmode_2",     "imagegrade_1",
    "imagegrade_2", "protocol_2",  "qfactor_1",   "slice_en_1", "slice_mode_1", "slice_size1", "slice_en_2",
    "slice_mode_2", "slice_size2", "ndi_mode",    "hdmi_sdi",
};

const char *const kAudioKeys[] = {
    "audio_switch", "aeformat", "samplerate", "streamrate", "audioinput", "vol_left_in", "vol_right_in",
};

const char *const kImageKeys[] = {
    "bright",   "saturation", "contrast",  "sharpness", "hue",         "ldc",     "gamma",
    "flip",     "mirror",     "aemode",    "expcomp_mode", "expcomp_level", "backlight", "gainLimit",
    "gainValue", "antiflicker", "shutter", "iris",      "meter",       "drc",     "wbmode",
    "rtuning",  "btuning",    "luminance", "bwmode",    "style",       "rgain",   "bgain",
};

const char *const kNetportKeys[] = {
    "visca_addr",    "pelcod_addr",    "pelcop_addr", "rtmp1_en",       "rtmp1_mrl",
    "rtmp1_video_en", "rtmp1_audio_en", "rtmp2_en",    "rtmp2_mrl",      "rtmp2_video_en",
    "rtmp2_audio_en", "onvif_en",       "mcast_en",    "mcast_addr",     "mcast_port",
};

template <size_t N>
constexpr settings_sync_key_table table(const char *path, const char *const (&keys)[N])
{
    return {path, keys, N};
}

bool is_key_char(char c)
{
    return isalnum((unsigned char)c) || c == '_' || c == '.';
}

// A line holds the key when the key stands as a whole word on the assignment's left side
// (before the line's first '='), or anywhere in a line without '='. A key that is only part
// of a longer key, or that occurs in another key's value, does not take that line over.
bool conf_line_holds_key(std::string_view line, std::string_view key)
{
    size_t eq = line.find('=');
    for (size_t p = line.find(key); p != std::string_view::npos; p = line.find(key, p + 1)) {
        if (eq != std::string_view::npos && p >= eq)
            return false;
        size_t e = p + key.size();
        bool left = p == 0 || !is_key_char(line[p - 1]) || !is_key_char(key.front());
        bool right = e >= line.size() || !is_key_char(line[e]) || !is_key_char(key.back());
        if (left && right)
            return true;
    }
    return false;
}

std::string rewrite_lines(const std::string &old, std::string_view key, std::string_view line)
{
    std::string image;
    image.reserve(old.size() + line.size());
    size_t pos = 0;
    while (pos < old.size()) {
        size_t nl = old.find('\n', pos);
        size_t end = nl == std::string::npos ? old.size() : nl + 1;
        std::string_view cur(old.data() + pos, (nl == std::string::npos ? old.size() : nl) - pos);
        if (conf_line_holds_key(cur, key)) {
            image.append(line);
            image += '\n';
        } else {
            image.append(old, pos, end - pos);
        }
        pos = end;
    }
    return image;
}

// The key of a settings line: the text before its first '=', without surrounding blanks.
std::string settings_line_key(std::string_view text)
{
    size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return "";
    std::string_view k = text.substr(0, eq);
    while (!k.empty() && (k.front() == ' ' || k.front() == '\t'))
        k.remove_prefix(1);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t'))
        k.remove_suffix(1);
    return std::string(k);
}

// A bare word of a settings line, as its senders write one without quotes (`size_1 = PIC_HD1080`,
// `profile = highprofile`): letters, digits and "_.:/-", not beginning with '/'.
bool bare_word(std::string_view v)
{
    if (v.empty() || v.front() == '/')
        return false;
    for (char c : v)
        if (!isalnum((unsigned char)c) && !strchr("_.:/-", c))
            return false;
    return true;
}

bool bare_number(std::string_view v)
{
    if (!v.empty() && v.front() == '-')
        v.remove_prefix(1);
    if (v.empty() || v.size() > 10)
        return false;
    for (char c : v)
        if (!isdigit((unsigned char)c))
            return false;
    return true;
}

// The settings line in the one form the configuration files hold, `key = "value"` or
// `key = number`, or "" when the text is not such a line. The senders write `key = "value"`,
// `key= "value"`, `key = number` and, for some words, `key = word` without quotes: a bare word
// is stored between quotes, and a word its reader takes by its beginning ("8k") as the word
// ("8"). A value the readers could not read back as it is (krv_conf_text_fault: a backslash, a
// double quote, a control character...) is refused; its length is bounded by the datagram's
// 511 bytes.
std::string settings_line_checked(std::string_view text, const std::string &key, const char *owner)
{
    size_t eq = text.find('=');
    std::string_view v = text.substr(eq + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    std::string value;
    bool quoted = true;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        if (krv_conf_text_fault(v.substr(1, v.size() - 2)))
            return "";
        value = std::string(v.substr(1, v.size() - 2));
    } else if (bare_number(v)) {
        value = std::string(v);
        quoted = false;
    } else if (bare_word(v)) {
        value = std::string(v);
    } else {
        return "";
    }
    std::string word = setting_form_word(owner, key.c_str(), value.c_str());
    if (!word.empty())
        return key + " = \"" + word + "\"";
    return quoted ? key + " = \"" + value + "\"" : key + " = " + value;
}

// True (logged) when the settings line gives a numeric key of the range table a value its
// reader does not take (not a number, or outside the range).
bool line_out_of_range(const char *path, std::string_view line)
{
    krv_conf_line l;
    if (krv_conf_parse_line(line, &l) != KRV_CONF_SETTING)
        return false;
    std::string k(l.key), v(l.value);
    std::string fault = setting_range_fault(path, k.c_str(), v.c_str());
    if (fault.empty())
        return false;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s not written to %s: \"%.32s\" %s\n", k.c_str(), path, v.c_str(), fault.c_str());
    return true;
}

} // namespace

const settings_sync_key_table g_settings_sync_tables[4] = {
    table("/data/video.conf", kVideoKeys),
    table("/data/audio.conf", kAudioKeys),
    table("/data/image.conf", kImageKeys),
    table("/data/netport.conf", kNetportKeys),
};

const char *settings_sync_key_owner(const char *key)
{
    if (!key)
        return nullptr;
    for (const auto &t : g_settings_sync_tables)
        for (size_t i = 0; i < t.count; ++i)
            if (strcmp(t.keys[i], key) == 0)
                return t.path;
    return nullptr;
}

int update_conf_2(const char *path, const char *key, const char *line)
{
    if (!path || !key || !*key || !line) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "update_conf_2: no path, key or line\n");
        return -1;
    }
    // A line its reader would not read back as written (a broken quote, an escape, a net.conf
    // value outside its field) is never stored, whoever asks.
    if (const char *fault = krv_conf_line_write_fault(path, line)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s not written to %s: the line holds %s\n", key, path, fault);
        errno = EINVAL;
        return -1;
    }
    // Nor a number outside what the file's reader takes, whoever writes it (the direct writers
    // of the SDK and VISCA setters as well as the settings-sync lines): the file keeps the value
    // it held.
    if (line_out_of_range(path, line)) {
        errno = EINVAL;
        return -1;
    }
    int r = krv_file_rewrite_locked(path, [&](const std::string &old, std::string &image) {
        image = rewrite_lines(old, key, line);
        return true;
    });
    int err = errno;
    const char *failed = r == KRV_REWRITE_OPEN_FAILED  ? "open"
                         : r == KRV_REWRITE_READ_FAILED ? "read"
                         : r == KRV_REWRITE_WRITE_FAILED ? "write"
                                                         : nullptr;
    if (!failed)
        return 0;
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "%s %s error:%s, item:%s\n", failed, path, strerror(err), krv_log_mask_urls(line).c_str());
    // A file that does not exist is not created and holds nothing to lose; any other failure
    // loses the setting.
    if (!(r == KRV_REWRITE_OPEN_FAILED && err == ENOENT))
        settings_sync_mark_failure();
    errno = err;
    return -1;
}

// A rewrite that failed for want of descriptors or memory is tried again a few times (about
// 3 s in all) before the line is given up: such a shortage is usually over by then. Every
// failure is logged by update_conf_2; a line given up after the retries once more.
static void update_conf_retried(const char *path, const char *key, const char *line)
{
    unsigned wait_ms = 100;
    for (int attempt = 0; update_conf_2(path, key, line) != 0; ++attempt) {
        int err = errno;
        if (err != EMFILE && err != ENFILE && err != ENOMEM && err != EINTR)
            return;
        if (attempt == 5) {
            KRV_SYSLOG(LOG_CRIT, LOG_TAG, "%s not stored in %s: %s\n", key, path, strerror(err));
            return;
        }
        usleep(wait_ms * 1000);
        wait_ms *= 2;
    }
}

int write_param(const char *text)
{
    if (!text)
        return -1;
    if (strstr(text, "GET_HALL_PARAM")) {
        DBG_INFO("GET_HALL_PARAM\n");
        read_hall_param();
        return 0;
    }
    if (strstr(text, "SET_HALL_PARAM")) {
        DBG_INFO("SET_HALL_PARAM\n");
        write_hall_param(text);
        return 0;
    }
    if (strstr(text, "CMD_RESET_AF")) {
        DBG_INFO("CMD_RESET_AF\n");
        reset_af();
        return 0;
    }
    if (strstr(text, "DevType") && strstr(text, "Y46")) {
        sync_devtype_web();
        return 0;
    }
    if (strstr(text, "max_pan_speed") || strstr(text, "max_tilt_speed")) {
        sync_pan_tilt_speed(text);
        return 0;
    }
    if (strstr(text, "vi_framerate")) {
        sync_vi_framerate(text);
        return 0;
    }
    // A settings line is one line of its file: anything after a line end is not part of it.
    std::string line(text, strcspn(text, "\r\n"));
    std::string key = settings_line_key(line);
    const char *owner = settings_sync_key_owner(key.c_str());
    if (!owner)
        return -1;
    std::string checked = settings_line_checked(line, key, owner);
    if (checked.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "settings line of %s refused: not key = \"value\", key = number or key = word\n",
                   key.c_str());
        return -1;
    }
    // A line refused for its value is not taken (the sender learns nothing either way).
    if (line_out_of_range(owner, checked))
        return -1;
    update_conf_retried(owner, key.c_str(), checked.c_str());
    return 0;
}
