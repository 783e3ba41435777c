// Audio and video plugins: pass-through editors of the media settings files. A GET lists
// every setting, a POST rewrites the keys the file holds and tells camcored to reload.
#include "buffer.h"
#include "conhelper.h"
#include "observer.h"
#include "plugin_util.h"
#include "plugins.h"

namespace {

void reply_lines(response *resp, configure *c)
{
    buffer *b = buffer_init();
    buffer_append_lines(b, c);
    response_set_content(resp, b->ptr ? b->ptr : "");
    buffer_free(b);
}

// Saves the posted settings (all or nothing) and answers; camcored is told only after a save.
void save(request *req, response *resp, const char *file, void (*observer)())
{
    configure *c = cgi_params_list(req);
    std::string failed = cgi_save_settings(req, c, file);
    configure_free(c);
    if (!failed.empty()) {
        response_set_content(resp, failed.c_str());
        return;
    }
    notify_once(observer);
    response_set_content(resp, CGI_JSON_SUCCESS);
}

// The action text carries one trailing blank.
const char MIC_FLAG_ACTION[] = "get_mic_enable_flag ";

handler_t audio_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_media_audio") || cgi_action_is(req, METHOD_GET, MIC_FLAG_ACTION) ||
           cgi_action_is(req, METHOD_POST, "post_media_audio");
}

void audio_postHandle(request *req, response *resp, void *)
{
    if (req->method == METHOD_POST) {
        save(req, resp, "/data/audio.conf", observer_audio);
        return;
    }
    configure *c = configure_init();
    configure_parse2web(c, nullptr, "/data/audio.conf");
    if (cgi_action_is(req, METHOD_GET, MIC_FLAG_ACTION))
        c->put(c, "micenableflag", cgi_exists("/home/mic_enable_flag") ? "1" : "0");
    reply_lines(resp, c);
    configure_free(c);
}

handler_t video_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_media_video") || cgi_action_is(req, METHOD_POST, "post_media_video");
}

void video_postHandle(request *req, response *resp, void *)
{
    if (req->method == METHOD_POST) {
        save(req, resp, "/data/video.conf", observer_video);
        return;
    }
    configure *c = configure_init();
    for (const char *f : {"/data/video.conf", "/dev/usb_video.conf", "/dev/vi_framerate", "/dev/arm_param_info"})
        configure_parse2web(c, nullptr, f);
    c->put(c, "uhd4k", cgi_exists("/dev/dial_uhd4k_flag") ? "1" : "0");
    reply_lines(resp, c);
    configure_free(c);
}

void print_reply(request *, response *resp, void *) { response_print(resp); }

} // namespace

void audio_plugin_init(plugin_t *p) { plugin_fill(p, audio_preHandle, audio_postHandle, print_reply); }
void video_plugin_init(plugin_t *p) { plugin_fill(p, video_preHandle, video_postHandle, print_reply); }
