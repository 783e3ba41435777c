// The pipeline plan: the built-in template, the reset of the driver option state and the
// translation of a plan into driver options (input, source buffers, resource and boot
// options, output options, encoder streams).
#include "video/krv_avi/krv_avi_plan.h"

#include "video/krv_avi/krv_debug_cfg.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_avi/krv_vin.h"
#include "video/krv_avi/krv_vout.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Translates a plan into the global option state the driver steps read, and runs the whole
// bring-up from it. krv_int_avi is the entry: it resets the options, lets krv_init_param fill
// input, buffers, resource, boot, output and stream options, then calls krv_set_up_vedio and
// krv_encode_set_up and finally switches the video layers. Reset must come first, since the fill
// steps set only what their plan needs. Three once-per-process flags survive the reset and make
// the first bring-up differ from later ones. The plan is not read-only: conflicting framebuffer
// settings are corrected in it.
const video_para_t video_para_template = {
    {"3840x2160", 60, 10, 0},
    {1, 3840, 2160, 3840, 2160, 'X'},
    {1, 0, 0, 720, 480, 'Y'},
    {2, 0, 0, 3840, 2160, 'J'},
    {2, 0, 0, 1920, 1080, 'K'},
    {1, 0, 0, 960, 544, 'L'},
    {0, 3840, 2160, 1, 60, 60, 0, 8000000, 0, 80, 'A', 'h'},
    {1, 720, 480, 1, 30, 30, 1, 1000000, 0, 80, 'B', 'h'},
    {0, 1920, 1080, 1, 30, 30, 2, 256000, 0, 80, 'C', 'h'},
    {0, 1280, 720, 1, 30, 30, 3, 4000000, 0, 80, 'D', 'h'},
    {0, 1280, 720, 1, 30, 30, 3, 4000000, 0, 80, 'E', 'h'},
    {0, 1, "2160p30", 0, 0, 0, 0},
    {2, 0, "1080p60", 0, 0, 0, 0},
};

// Indexed in the order X, Y, J, K, L, as filled by krv_int_source_para.
src_buf_cfg_t src_buf_cfg[KRV_SRC_BUFFERS];
// Index of the entry filled last, or -1 after a reset.
int cur_src_buf = -1;
uint32_t cfg_changed_src_buf_map = 0;
int src_buf_changed_flag = 0;
// 1 when buffer X is an encode source with an enabled stream, else 0; worked out anew for each
// plan that gets as far as its streams.
int canvas4_idle_flag = 0;
dsp_boot_param_t dsp_boot_param;
// Nonzero asks do_krv_change_parameter_during_idle to send the capture configuration, which can
// only happen while idle; it is cleared there after success.
int vcap_cfg_pending = 0;

namespace {

// These three flags are not touched by krv_reset_avi_param; only krv_avi_first_call_reset puts
// them back.
bool g_mirror_default_done = false;
bool g_vout_profile_done = false;
bool g_first_int_avi = true;
int g_osd_rescale_width = 0, g_osd_rescale_height = 0;
const bool kOsdRescaleSwitch = false; // the OSD-rescale branch below is never switched on

void init_debug_config(void)
{
    iav_debug_cfg c{};
    c.id = 0;
    c.cid = IAV_DEBUG_OPTION_0;
    c.arg.value = 1;
    // A refused debug setting is reported and otherwise ignored, so it does not stop the bring-up.
    if (iav_ioctl(get_iav_fd(), IAV_IOC_SET_DEBUG_CONFIG, &c) < 0)
        perror("IAV_IOC_SET_DEBUG_CONFIG");
}

// Once per process: the input mirror by board type.
void choose_default_mirror(void)
{
    if (g_mirror_default_done)
        return;
    g_mirror_default_done = true;
    int type = krv_get_iav_custom_type();
    const char *text = "iav custom type neither qd319 nor qd318";
    // An unlisted board type keeps pattern 255 with nothing pending. Type 1 gets pattern 0, and
    // types 0, 2, 6 and 7 get pattern 3, both marked pending.
    int pattern = 255, pending = 0;
    if (type == 1)
        text = "iav custom type is qd319", pattern = 0, pending = 1;
    else if (type == 0 || type == 6 || type == 7)
        text = "iav custom type is qd318", pattern = 3, pending = 1;
    else if (type == 2)
        text = "iav custom type is qd318_dnm", pattern = 3, pending = 1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "%s\n", text);
    vin_mirror_pattern = pattern;
    vin_mirror_pending = pending;
}

int apply_vout(const vo_para_t &vo, const char *error)
{
    if (krv_vout_handle_options((int)vo.vo_option, vo.vo_resolution, (int)vo.win_width, (int)vo.win_height,
                                (int)vo.win_x, (int)vo.win_y) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "%s\n", error);
        return -1;
    }
    return 0;
}

bool flag_file(const char *path)
{
    // Only the existence of the file counts; its content is not read.
    return access(krv_cpath(path), F_OK) == 0;
}

void choose_hdmi_color(void)
{
    const char *color;
    // The DVI flag wins: with it present the RGB flag is not looked at and the colour is rgb.
    // Without it the RGB flag decides between rgb and yuv422.
    if (flag_file("/data/krv_dvi_flag")) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "#vukhdmi# dvi\n");
        color = "rgb";
    } else {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "#vukhdmi# hdmi \n");
        bool rgb = flag_file("/data/krv_hdmi_rgb_flag");
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "%s\n", rgb ? "hdmi-rgb" : "hdmi-yuv422");
        color = rgb ? "rgb" : "yuv422";
    }
    snprintf(hdmi_color_format, sizeof hdmi_color_format, "%s", color);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "hdmi format fixed to %s\n", hdmi_color_format);
}

// The outputs when buffer J previews (it feeds the HDMI output).
int outputs_for_j(video_para_t *p)
{
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "source_para_j preview\n");
    // The colour is settled before any output option is handled.
    choose_hdmi_color();
    if (p->vo_para_hdmi.vo_option > 1) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "hdmi vo type error\n");
        return -1;
    }
    // With a single output, HDMI and SDI cannot both have a framebuffer, so here HDMI keeps it and
    // SDI loses it in the caller's plan. In dual mode both settings stay as given, and HDMI is
    // handled here only if it has the framebuffer.
    if (get_dual_vo_flag() == 0) {
        if (p->vo_para_hdmi.fb_enable == 1 && p->vo_para_sdi.fb_enable == 1) {
            KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG,
                       "don't support sdi_fb + hdmi_fb + enconde_osd\n,set to:hdmi_fb + enconde_osd\n");
            p->vo_para_sdi.fb_enable = 0;
        }
        if (apply_vout(p->vo_para_hdmi, "hdmi vo option error") < 0)
            return -1;
    } else if (p->vo_para_hdmi.fb_enable == 1) {
        if (apply_vout(p->vo_para_hdmi, "hdmi vo option error") < 0)
            return -1;
    } else if (p->vo_para_sdi.fb_enable == 1) {
        if (p->vo_para_sdi.vo_option != 2 && p->vo_para_sdi.vo_option != 3) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "sdi vo type error\n");
            return -1;
        }
        if (apply_vout(p->vo_para_sdi, "sdi vo option error") < 0)
            return -1;
    }
    if (apply_vout(p->vo_para_sdi, "sdi vo option error") < 0)
        return -1;
    if (kOsdRescaleSwitch) {
        int out = p->vo_para_hdmi.vo_option ? 1 : 0;
        vout_options[out].osd_rescale.width = (int)p->source_para_j.width;
        vout_options[out].osd_rescale.height = (int)p->source_para_j.height;
        vout_options[out].option_mask |= 1u << VOUT_OPT_OSD_RESCALE;
        set_osd_rescale_width((int)p->source_para_j.width);
        set_osd_rescale_height((int)p->source_para_j.height);
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "osd rescale to %d x %d \n", p->source_para_j.width, p->source_para_j.height);
    }
    return 0;
}

// The outputs when buffer K or L previews (it feeds the SDI output).
int outputs_for_k_or_l(video_para_t *p)
{
    if (p->vo_para_sdi.vo_option != 2 && p->vo_para_sdi.vo_option != 3) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "sdi vo type error\n");
        return -1;
    }
    // The mirror image of outputs_for_j: SDI is the previewed output here, so SDI keeps the
    // framebuffer and HDMI gives it up in the caller's plan.
    if (get_dual_vo_flag() == 0 && p->vo_para_hdmi.fb_enable == 1 && p->vo_para_sdi.fb_enable == 1) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "don't support sdi_fb + hdmi_fb + enconde_osd\n,set to:sdi_fb + enconde_osd\n");
        p->vo_para_hdmi.fb_enable = 0;
    }
    return apply_vout(p->vo_para_sdi, "sdi vo option error");
}

int init_source_buffers(video_para_t *p)
{
    struct {
        const source_para_t &para;
        const char *name;
    } rows[] = {{p->source_para_x, "x"}, {p->source_para_y, "y"}, {p->source_para_j, "j"},
                {p->source_para_k, "k"}, {p->source_para_l, "l"}};
    // X must come first because the crop of the later buffers is computed from its stored size.
    // The rows refer to the plan itself, so nothing is copied.
    for (auto &r : rows) {
        // L is used only in dual-output mode. Being the last row, it can end the loop without
        // skipping another buffer.
        if (r.name[0] == 'l' && get_dual_vo_flag() != 1)
            break;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "init %c buffer\n", r.name[0] - 'a' + 'A');
        if (krv_int_source_para(r.para) < 0) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "source_para_%s error\n", r.name);
            return -1;
        }
    }
    return 0;
}

void init_resource_options(const video_para_t *p)
{
    resource_options_t &o = resource_options;
    o.vcap_statistics = krv_opt{1, 1};
    g_resource_encode_mode = krv_opt{(int32_t)p->vi_para.encode_mode, 1};
    o.debug_11_13 = krv_opt{2, 1};
    o.flag_10_11 = krv_opt{2, 1};
    const char *res = p->vo_para_hdmi.vo_resolution;
    // Precise sync is left unset only for dual output with HDMI at 2160p25 or 1080p25; 2160p30 in
    // dual mode, for example, still sets it to 1.
    if (get_dual_vo_flag() == 1 && (!strcmp(res, "2160p25") || !strcmp(res, "1080p25")))
        o.precise_sync = krv_opt{0, 0};
    else
        o.precise_sync = krv_opt{1, 1};
    // Makes the idle step send the resource options filled here, since it calls
    // setup_resource_limit only when this flag is set.
    src_buf_changed_flag = 1;
    o.extra_raw_buf = krv_opt{2, 1};
    if (get_dual_vo_flag() == 1) {
        o.extra_raw_buf = krv_opt{2, 1};
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "extra dram buf 2\n");
    }
}

void init_boot_params(void)
{
    // The output profile belongs to the first entry into preview. Flag 1 makes fill_boot_params
    // send it, while 2 on later plans keeps the flag nonzero but leaves the profile out of the
    // request.
    if (!g_vout_profile_done) {
        g_vout_profile_done = true;
        dsp_boot_param.vout_profile = krv_opt{1, 1};
        dsp_boot_param.vout_profile_flag = 1;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "First time set vout profile 1\n");
    } else {
        dsp_boot_param.vout_profile_flag = 2;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "not the first time, will not set vout profile flag\n");
    }
    dsp_boot_param.vout_underflow_prevention = krv_opt{1, 1};
}

int init_streams(video_para_t *p)
{
    uint32_t vin_fps = p->vi_para.vin_fps;
    struct {
        const source_para_t &src;
        const stream_para_t &stream;
        const char *error;
    } rows[] = {{p->source_para_x, p->stream_para_x, "stream init param x error"},
                {p->source_para_y, p->stream_para_y, "stream init param y error"},
                {p->source_para_j, p->stream_para_j, "stream init param j error"},
                {p->source_para_k, p->stream_para_k, "stream init param k error"}};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        // A stream needs both an encode source (type 1) and its own enable. A J or K buffer used
        // for preview (type 2) is skipped even if its stream is enabled.
        if (rows[i].src.type != 1 || rows[i].stream.enable != 1)
            continue;
        if (i == 0) {
            canvas4_idle_flag = 1;
            KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "First buffer is encoding,set canvas4_idle_flag %d\n", canvas4_idle_flag);
        }
        // The first stream that fails ends the loop; streams set up before it keep their options
        // until the next reset.
        if (krv_stream_init_param(rows[i].stream, vin_fps) < 0) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "%s\n", rows[i].error);
            return -1;
        }
    }
    return 0;
}

} // namespace

// Returns the option state to its defaults so that a new plan does not inherit settings from the
// one before. It only changes memory and sends nothing to the driver itself.
void krv_reset_avi_param(void)
{
    vin_options = vin_options_t{};
    vin_flag = 0;
    resource_options = resource_options_t{};
    g_resource_encode_mode = krv_opt{0, 0};
    src_buf_changed_flag = 0;
    debug_options_reset();
    for (src_buf_cfg_t &b : src_buf_cfg)
        b = src_buf_cfg_t{};
    cur_src_buf = -1;
    dsp_boot_param = dsp_boot_param_t{};
    encode_settings_reset();
    vout_options_reset();
    g_osd_rescale_width = g_osd_rescale_height = 0;
}

int krv_init_param(video_para_t *p)
{
    if (!p) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "video_p == NULL\n");
        return -1;
    }
    init_debug_config();
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "krv_get_iav_custom_type() %d\n", krv_get_iav_custom_type());
    choose_default_mirror();
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "init vin,fps %d\n", p->vi_para.vin_fps);
    int bits = (int)p->vi_para.vin_bits;
    // Board type 1 takes 12-bit input whatever the plan says; other boards use the plan's
    // vin_bits.
    if (krv_get_iav_custom_type() == 1) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "CONFIG_QD319 CONFIG_QD206A\n");
        bits = 12;
    } else {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "not CONFIG_20X \n");
    }
    if (krv_init_vin(p->vi_para.vin_mode, p->vi_para.vin_fps, bits) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_init_vin error\n");
        return -1;
    }
    if (init_source_buffers(p) < 0)
        return -1;
    init_resource_options(p);
    init_boot_params();
    resource_options.hx3_chan = krv_opt{0, 1};
    if (get_ndi_hx3_enable() == 1)
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "hx3 version\n");
    debug_options.option4 = krv_opt8{1, 1};
    // Cleared for each plan because only the J preview path chooses a colour again.
    hdmi_color_format[0] = '\0';
    // One preview source decides the outputs, and J takes precedence over K and L. If none of them
    // is of type 2, no output options are handled here.
    if (p->source_para_j.type == 2) {
        if (outputs_for_j(p) < 0)
            return -1;
    } else if (p->source_para_k.type == 2 || p->source_para_l.type == 2) {
        if (outputs_for_k_or_l(p) < 0)
            return -1;
    }
    // Has to be cleared before init_streams, which sets it again if X is encoding.
    canvas4_idle_flag = 0;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream x :%d\n", p->stream_para_x.enable);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream k :%d\n", p->stream_para_k.enable);
    return init_streams(p);
}

int krv_int_avi(video_para_t *plan)
{
    if (!plan) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_int_avi para is NULL\n");
        return -1;
    }
    krv_reset_avi_param();
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "init param\n");
    if (krv_init_param(plan) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "init param error!\n");
        return -1;
    }
    if (krv_set_up_vedio(plan) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_set_up_vedio error!\n");
        return -1;
    }
    if (krv_encode_set_up() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_encode_set_up error!\n");
        return -1;
    }
    // Gives the pipeline half a second after the encoder setup before the video layers are
    // switched; the calling thread is blocked for that time.
    usleep(500000);
    // The first successful bring-up keeps both video layers off, later ones switch them on as the
    // plan's output options say.
    krv_vout_config(plan, g_first_int_avi ? 0 : 1);
    // Reached only when every step succeeded, so after a failed first attempt the next call still
    // counts as the first.
    g_first_int_avi = false;
    return 0;
}

// Makes the next krv_int_avi behave like the first in the process: the mirror is chosen again, the
// output profile is sent again and the layers stay off.
void krv_avi_first_call_reset(void)
{
    g_mirror_default_done = false;
    g_vout_profile_done = false;
    g_first_int_avi = true;
}

// Zero after each reset until set_osd_rescale_width stores a value; the height works the same way.
int get_osd_rescale_width(void)
{
    return g_osd_rescale_width;
}

int get_osd_rescale_height(void)
{
    return g_osd_rescale_height;
}

void set_osd_rescale_width(int width)
{
    g_osd_rescale_width = width;
}

void set_osd_rescale_height(int height)
{
    g_osd_rescale_height = height;
}
