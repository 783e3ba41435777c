// The ten classes of camcored's parameter base: their files, fields (key, default, declared
// range) and the class functions that move field values between the working list and a file.
#include "sample_parameter_base.h"

#include "util_function.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <vector>

#define UTIL_MODULE "sample_parameter_base_class"

// The interface layer's line form, naming the class function that runs.
#define PB_LOG(fn, fmt, ...)                                                                         \
    pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(),          \
                                          "UTIL   %s +%-4d %s " fmt, UTIL_MODULE, __LINE__, (fn), ##__VA_ARGS__)

// A field of the template: current value equal to the default, no text, no base function.
#define FIELD(cls, key, def, min, max) {(def), (def), (min), (max), 0, nullptr, (cls), (key), nullptr, 0}

static const char kImage[] = "KRV_IMAGE";
// Row order is part of the file format: row i is stored as integer i, and the accessors take i
// from the member's position in krv_image_t. Swapping luminance and sharpness here would still
// compile, but a new file would then start with luminance 6 and sharpness 7, and the log would
// name the wrong fields.
static util_parameter_t krv_image_fields[] = {
    FIELD(kImage, "luminance", 7, 0, 14),   FIELD(kImage, "contrast", 7, 0, 14),
    FIELD(kImage, "sharpness", 6, 0, 15),   FIELD(kImage, "sharpness_mode", 3, 2, 3),
    FIELD(kImage, "blackwhite_mode", 0, 0, 100), FIELD(kImage, "gamma", 5, 0, 100),
    FIELD(kImage, "style", 0, 0, 100),      FIELD(kImage, "flip_h", 0, 0, 1),
    FIELD(kImage, "flip_v", 0, 0, 1),       FIELD(kImage, "ccm_style", 3, 0, 100),
};

static const char kExposure[] = "KRV_EXPOSURE";
// Some two-valued fields, such as expcomp_swith, are declared 2 to 3 and others, such as flip_h, 0
// to 1, so 0 is not a valid reading of the first kind. The class functions below do not look at
// min or max; a value outside them is stored as given.
static util_parameter_t krv_exposure_fields[] = {
    FIELD(kExposure, "exposure_mode_priority", 0, 0, 100), FIELD(kExposure, "exposure_mode", 0, 0, 100),
    FIELD(kExposure, "shutter", 5, 0, 100),       FIELD(kExposure, "iris", 12, 0, 100),
    FIELD(kExposure, "bright", 7, 0, 100),        FIELD(kExposure, "expcomp_swith", 3, 2, 3),
    FIELD(kExposure, "expcomp_level", 7, 0, 100), FIELD(kExposure, "backlight", 0, 0, 100),
    FIELD(kExposure, "gain_limit", 4, 0, 100),    FIELD(kExposure, "manual_gain", 2, 0, 100),
    FIELD(kExposure, "antiflicker", 1, 0, 100),   FIELD(kExposure, "drc", 0, 0, 100),
    FIELD(kExposure, "meter", 0, 0, 100),         FIELD(kExposure, "wdr_strength", 3, 0, 100),
};

static const char kNoiseReduction[] = "KRV_NOISE_REDUCTION";
static util_parameter_t krv_noise_reduction_fields[] = {
    FIELD(kNoiseReduction, "nr2d_mode", 3, 2, 3), FIELD(kNoiseReduction, "nr2d", 0, 0, 100),
    FIELD(kNoiseReduction, "nr3d", 3, 0, 100),    FIELD(kNoiseReduction, "hotpixel", 0, 0, 100),
};

static const char kColor[] = "KRV_COLOR";
// The tuning fields may go down to -10, which is why records hold signed integers and why a
// negative getter result is not by itself an error.
static util_parameter_t krv_color_fields[] = {
    FIELD(kColor, "wb_mode", 0, 0, 100),        FIELD(kColor, "awb_sens", 0, 0, 100),
    FIELD(kColor, "rgain", 60, 0, 100000),      FIELD(kColor, "bgain", 61, 0, 100000),
    FIELD(kColor, "rgain_tuning", 2, -10, 100), FIELD(kColor, "bgain_tuning", 0, -10, 100),
    FIELD(kColor, "saturation", 4, 0, 100),     FIELD(kColor, "hue", 7, 0, 100),
    FIELD(kColor, "temperature", 40, 0, 100),   FIELD(kColor, "len_type", 1, 0, 100),
};

static const char kMenuPtz[] = "KRV_MENU_PTZ";
static util_parameter_t krv_menu_ptz_fields[] = {
    FIELD(kMenuPtz, "speedByZoom", 2, 2, 3),         FIELD(kMenuPtz, "focus_region", 1, 0, 100),
    FIELD(kMenuPtz, "focus_sensitivity", 1, 0, 100), FIELD(kMenuPtz, "pt_left_right_set", 1, 0, 100),
    FIELD(kMenuPtz, "preset_display_info", 1, 0, 100), FIELD(kMenuPtz, "preset_image_freeze", 3, 2, 3),
    FIELD(kMenuPtz, "digital_zoom", 0, 0, 100),      FIELD(kMenuPtz, "preset_pt_speed", 24, 0, 100),
    FIELD(kMenuPtz, "preset_zoom_speed", 5, 0, 100),
};

static const char kMenuSetup[] = "KRV_MENU_SETUP";
// Add a new field at the end, here and in krv_menu_setup_t alike. A row put in the middle shifts
// the offset of each later field, so existing files and the other processes sharing the record
// would be read wrongly. focus_limit_en, far and near must stay adjacent, at bits 13 to 15,
// because the group accessor selects them with one run of bits, 0xE000.
static util_parameter_t krv_menu_setup_fields[] = {
    FIELD(kMenuSetup, "language", 1, 0, 100),
    FIELD(kMenuSetup, "dvi_mode", 0, 0, 100),
    FIELD(kMenuSetup, "auto_patrol_switch", 3, 2, 3),
    FIELD(kMenuSetup, "auto_patrol_residence_time", 2, 0, 3600),
    FIELD(kMenuSetup, "auto_patrol_preset_speed", 24, 0, 100),
    FIELD(kMenuSetup, "sdi_3g_mode", 0, 0, 100),
    FIELD(kMenuSetup, "video_output", 1, 0, 100),
    FIELD(kMenuSetup, "led_tally_en", 1, 0, 1),
    FIELD(kMenuSetup, "osd_flip", 3, 2, 3),
    FIELD(kMenuSetup, "auto_focus_lock", 3, 2, 3),
    FIELD(kMenuSetup, "osd_timeout", 30, 0, 3600),
    FIELD(kMenuSetup, "motion_sync_en", 3, 2, 3),
    FIELD(kMenuSetup, "motion_sync_max_speed", 1, 0, 100),
    FIELD(kMenuSetup, "focus_limit_en", 0, 0, 1),
    FIELD(kMenuSetup, "focus_limit_far", 11, 0, 100),
    FIELD(kMenuSetup, "focus_limit_near", 0, 0, 100),
    FIELD(kMenuSetup, "usb_audio_en", 3, 2, 3),
    FIELD(kMenuSetup, "usb2_0_function", 3, 2, 3),
    FIELD(kMenuSetup, "auto_scan_shoot", 3, 2, 3),
};

static const char kMenuCommunicationSetup[] = "KRV_MENU_COMMUNICATION_SETUP";
static util_parameter_t krv_menu_communication_setup_fields[] = {
    FIELD(kMenuCommunicationSetup, "protocol", 1, 0, 100),
    FIELD(kMenuCommunicationSetup, "visca_address", 1, 0, 100),
    FIELD(kMenuCommunicationSetup, "visca_addrFix", 1, 0, 100),
    FIELD(kMenuCommunicationSetup, "visca_network_mode", 1, 0, 100),
    FIELD(kMenuCommunicationSetup, "pelco_d_address", 1, 0, 100),
    FIELD(kMenuCommunicationSetup, "pelco_p_address", 1, 0, 100),
    FIELD(kMenuCommunicationSetup, "baudrate", 2, 0, 100),
};

static const char kCameraSetup[] = "KRV_CAMERA_SETUP";
static util_parameter_t krv_camera_setup_fields[] = {
    FIELD(kCameraSetup, "autofocus_mode", 1, 0, 100),
};

static const char kEptzPara[] = "KRV_EPTZ_PARA";
// The defaults describe a window from 0,0 that is 1920 wide and 1080 high.
static util_parameter_t krv_eptz_para_fields[] = {
    FIELD(kEptzPara, "eptz_x_start", 0, 0, 65536), FIELD(kEptzPara, "eptz_y_start", 0, 0, 65536),
    FIELD(kEptzPara, "eptz_width", 1920, 0, 65536), FIELD(kEptzPara, "eptz_height", 1080, 0, 65536),
    FIELD(kEptzPara, "eptz_focus_auto_mode", 1, 0, 256), FIELD(kEptzPara, "eptz_focus_value", 0, 0, 65536),
};

static const char kWbOnePush[] = "KRV_WB_ONE_PUSH";
// As this record outlives a reboot, the defaults apply when its file is missing, empty or too
// short, not at each start.
static util_parameter_t krv_wb_one_push_fields[] = {
    FIELD(kWbOnePush, "wb_one_push_enable", 0, 0, 1),
    FIELD(kWbOnePush, "wb_one_push_r_gain", 2440, 0, 1048576),
    FIELD(kWbOnePush, "wb_one_push_g_gain", 1024, 0, 1048576),
    FIELD(kWbOnePush, "wb_one_push_b_gain", 2288, 0, 1048576),
};

// Every field table matches its record type.
#define SAME_SIZE(fields, type) static_assert(std::size(fields) * sizeof(int32_t) == sizeof(type))
// Compares sizes only: 10 rows of 4 bytes against the 40 bytes of krv_image_t. This catches a
// field added on one side alone, but not a changed order. It also protects buffered reads, which
// copy 4 * paraNum bytes into the caller's record and would run past its end if the table were
// longer.
SAME_SIZE(krv_image_fields, krv_image_t);
SAME_SIZE(krv_exposure_fields, krv_exposure_t);
SAME_SIZE(krv_noise_reduction_fields, krv_noise_reduction_t);
SAME_SIZE(krv_color_fields, krv_color_t);
SAME_SIZE(krv_menu_ptz_fields, krv_menu_ptz_t);
SAME_SIZE(krv_menu_setup_fields, krv_menu_setup_t);
SAME_SIZE(krv_menu_communication_setup_fields, krv_menu_communication_setup_t);
SAME_SIZE(krv_camera_setup_fields, krv_camera_setup_t);
SAME_SIZE(krv_eptz_para_fields, krv_eptz_para_t);
SAME_SIZE(krv_wb_one_push_fields, krv_wb_one_push_t);

// Overwrites the whole record, so it has to run before the stored bytes and the selected fields
// are laid over it. `rec` needs room for paraNum integers.
static void fill_defaults(const util_parameter_class_t *pc, int32_t *rec, const char *fn)
{
    for (int32_t i = 0; i < pc->paraNum; i++) {
        rec[i] = pc->paraList[i].def;
        PB_LOG(fn, "SET: def %s=%d, id=%d\n", pc->paraList[i].name, rec[i], i);
    }
}

// Read-modify-write of the fields selected by bitParam under an exclusive flock. A missing file
// is created; a new (empty) file starts from the defaults. The file is created without
// truncation, so a writer that finds it missing cannot wipe what a concurrent writer put there.
static int32_t class_write(util_parameter_class_t *pc, const char *fn)
{
    size_t size = sizeof(int32_t) * (size_t)pc->paraNum;
    std::vector<int32_t> rec((size_t)pc->paraNum, 0);
    // An empty mask selects no field and means "complete the file": defaults first, stored bytes
    // over them, everything written back. A noise reduction file of 8 bytes keeps its nr2d_mode
    // and nr2d and gains nr3d 3 and hotpixel 0. The start-up run relies on this to leave existing
    // settings unchanged.
    bool defaults = pc->bitParam == 0;
    if (defaults)
        fill_defaults(pc, rec.data(), fn);
    const char *path = krv_cpath(pc->path);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    // Reached when the plain open fails, usually because the file does not exist yet. Without
    // O_EXCL, losing a race to another creator still opens that process's file. The umask reduces
    // mode 0666.
    if (fd < 0)
        fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return KRV_PARAMETER_ERR_OPEN;
    // Blocks until another writer lets go. It has to come before the size check and the read:
    // otherwise two processes could start from the same old record, and the later write would undo
    // the earlier one's field.
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return KRV_PARAMETER_ERR_LOCK;
    }
    struct stat st;
    // The size is looked at under the lock because another process may have filled the file since
    // it was opened; its values then win over the defaults. With an empty mask the defaults are
    // already in place.
    if (!defaults && fstat(fd, &st) == 0 && st.st_size == 0)
        fill_defaults(pc, rec.data(), fn);
    // A shorter file leaves the rest of the buffer as it is.
    ssize_t got = pread(fd, rec.data(), size, 0);
    (void)got;
    // The mask has 64 bits, and shifting by 64 or more is undefined, so a field from index 64 on
    // could not be selected.
    for (int32_t i = 0; i < pc->paraNum && i < 64; i++) {
        if (!(pc->bitParam & (1ULL << i)))
            continue;
        PB_LOG(fn, "SET: cur %s=%d, id=%d\n", pc->paraList[i].name, pc->paraList[i].cur, i);
        // Laid over the stored record last, so unselected fields keep what the file holds. Setting
        // gamma to 9 arrives with mask 0x20 and changes rec[5] alone, bytes 20 to 23.
        rec[i] = pc->paraList[i].cur;
    }
    // One write from offset 0: readers without the lock see the old or the new record.
    ssize_t put = pwrite(fd, rec.data(), size, 0);
    (void)put;
    // By now the record has been handed to pwrite, so this error does not mean that the old values
    // are still in force.
    int32_t ret = flock(fd, LOCK_UN) != 0 ? KRV_PARAMETER_ERR_UNLOCK : 0;
    close(fd);
    return ret;
}

// Lock-free read: with a buffer the whole record, else the value of the highest selected field.
static int32_t class_read(util_parameter_class_t *pc, void *buf, const char *typeName, const char *fn)
{
    size_t size = sizeof(int32_t) * (size_t)pc->paraNum;
    // Opened for writing too, although it is only read, so the caller needs write permission. A
    // missing file is not created here: the result is -240 until some write run makes it.
    int fd = open(krv_cpath(pc->path), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return KRV_PARAMETER_ERR_OPEN;
    // In this form the mask is ignored and the working list's current values stay as they were.
    // Bytes beyond the end of a short file are not touched, so the caller should zero the buffer
    // first, as the group getters do.
    if (buf) {
        PB_LOG(fn, "get attr:%s\n", typeName);
        ssize_t got = pread(fd, buf, size, 0);
        (void)got;
        close(fd);
        return 0;
    }
    // Zeroed so that a field beyond the end of a short file reads as 0 and not as its default.
    std::vector<int32_t> rec((size_t)pc->paraNum, 0);
    ssize_t got = pread(fd, rec.data(), size, 0);
    (void)got;
    close(fd);
    int32_t ret = 0;
    for (int32_t i = 0; i < pc->paraNum && i < 64; i++) {
        if (!(pc->bitParam & (1ULL << i)))
            continue;
        // Reading changes the working list too, so a read needs the class lock just as a write
        // does.
        pc->paraList[i].cur = rec[i];
        PB_LOG(fn, "GET: cur %s=%d, id=%d\n", pc->paraList[i].name, rec[i], i);
        // Each selected field replaces the one before: mask 0x6 returns field 2, not field 1. The
        // single getters select one bit, which makes this their field's value; with no bit
        // selected the result is 0.
        ret = rec[i];
    }
    return ret;
}

// The body shared by the ten class functions, which differ only in their class.
static int32_t class_run(util_parameter_class_t *pc, void *buf, const char *typeName, const char *fn)
{
    // Direction and mask come from the class itself, not from arguments, so the caller must hold
    // pc->lock from setting them until this returns, as the accessors do. The path logged is the
    // configured one, before krv_cpath.
    PB_LOG(fn, "flag:%d, bitParam:0x%llx, path:%s\n", pc->flag, (unsigned long long)pc->bitParam, pc->path);
    if (pc->flag == UTIL_PARAMETER_WRITE)
        return class_write(pc, fn);
    if (pc->flag == UTIL_PARAMETER_READ)
        return class_read(pc, buf, typeName, fn);
    // Any other flag touches no file and still counts as success.
    return 0;
}

// The classFunction pointer passes only the class and the buffer, so each class gets its own small
// function to supply its record type name and, through __func__, its own name. Both serve the log
// alone; the data layout comes from the class's path and field table.
static int32_t sample_parameter_base_set_KRV_IMAGE_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_image_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_EXPOSURE_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_exposure_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_NOISE_REDUCTION_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_noise_reduction_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_COLOR_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_color_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_MENU_PTZ_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_menu_ptz_t", __func__);
}
// A buffer passed here must hold the full record of 19 integers, 76 bytes, even when the caller
// wants just a few fields, as get_krv_focus_limit does.
static int32_t sample_parameter_base_set_KRV_MENU_SETUP_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_menu_setup_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_MENU_COMMUNICATION_SETUP_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_menu_communication_setup_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_CAMERA_SETUP_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_camera_setup_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_EPTZ_PARA_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_eptz_para_t", __func__);
}
static int32_t sample_parameter_base_set_KRV_WB_ONE_PUSH_func(util_parameter_class_t *pc, void *buf)
{
    return class_run(pc, buf, "krv_wb_one_push_t", __func__);
}

// A template class; its lock, flags and mask are never used (the working list has its own).
#define CLASS(file, fields, fn)                                                                    \
    {.path = (file), .paraList = (fields), .paraNum = (int32_t)std::size(fields), .classFunction = (fn), \
     .classFlag = 0, .lock = PTHREAD_MUTEX_INITIALIZER, .bitParam = 0, .flag = 0}

// The template of camcored's list, in class-index order.
static util_parameter_class_t sample_parameter_base_classes[KRV_PARAMETER_CLASS_NUM] = {
    CLASS("/dev/krv_image.dat", krv_image_fields, sample_parameter_base_set_KRV_IMAGE_func),
    CLASS("/dev/krv_exposure.dat", krv_exposure_fields, sample_parameter_base_set_KRV_EXPOSURE_func),
    CLASS("/dev/krv_noise_reduction.dat", krv_noise_reduction_fields,
          sample_parameter_base_set_KRV_NOISE_REDUCTION_func),
    CLASS("/dev/krv_color.dat", krv_color_fields, sample_parameter_base_set_KRV_COLOR_func),
    CLASS("/dev/krv_menu_ptz.dat", krv_menu_ptz_fields, sample_parameter_base_set_KRV_MENU_PTZ_func),
    CLASS("/dev/krv_menu_setup.dat", krv_menu_setup_fields, sample_parameter_base_set_KRV_MENU_SETUP_func),
    CLASS("/dev/krv_menu_communication_setup.dat", krv_menu_communication_setup_fields,
          sample_parameter_base_set_KRV_MENU_COMMUNICATION_SETUP_func),
    CLASS("/dev/krv_camera_setup.dat", krv_camera_setup_fields, sample_parameter_base_set_KRV_CAMERA_SETUP_func),
    CLASS("/dev/krv_eptz_para.dat", krv_eptz_para_fields, sample_parameter_base_set_KRV_EPTZ_PARA_func),
    CLASS("/data/krv_wb_one_push.dat", krv_wb_one_push_fields, sample_parameter_base_set_KRV_WB_ONE_PUSH_func),
};

// The count is the enum's and the array is sized by it, so a class missing from the list above
// would leave a zeroed entry at the end and move the following classes to wrong indexes without a
// compile error. A new class needs its enum value and its row at the same position.
static util_parameter_class_list_t sample_parameter_base_class_table = {sample_parameter_base_classes,
                                                                        KRV_PARAMETER_CLASS_NUM};

// Hands out the static template, which exists before the start-up step and must not be freed. Runs
// and accessors use the working list from sample_list_parameter_base_attr_get_class_list instead,
// with its own locks, masks and flags.
util_parameter_class_list_t *sample_list_parameter_base_attr_get_class_table(void)
{
    return &sample_parameter_base_class_table;
}
