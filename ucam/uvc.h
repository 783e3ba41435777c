// Records of the UVC gadget library: the device set (uvc_t) and one gadget device per video
// node (uvc_dev_t). Results throughout the library: 0 success, -1 failure, -12 null argument.
#pragma once
#include <linux/videodev2.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#define UCAM_VERSION "V1.1.63"
#define UCAM_SVN 714

#define UVC_VIDEO_STREAM_MAX 2
#define UVC_CONFIGURATION_MAX 3

struct uvc_t;
struct uvc_dev_t;

struct uvc_list_head {
    uvc_list_head *next;
    uvc_list_head *prev;
};

typedef int (*uvc_event_callback_t)(uvc_t *uvc, int connected, int speed, int configuration);
typedef int (*uvc_stream_callback_t)(uvc_t *uvc, int stream_num, int on);
typedef int (*uvc_request_callback_t)(uvc_dev_t *dev, const void *setup, void *response,
                                      int data_stage);
typedef int (*uvc_mmz_alloc_callback_t)(uint64_t *phys, void **virt, const char *name,
                                        uint32_t length);
typedef int (*uvc_mmz_free_callback_t)(uint64_t phys, void *virt);

struct uvc_t {
    void *ucam;
    uvc_dev_t **uvc_dev;
    pthread_mutex_t event_mutex;
    uint32_t usb_connected;
    uint32_t ConfigurationValue;
    uint32_t usb_speed;
    uint32_t win7_mode;
    uint32_t dfu_enable;
    uint32_t uac_enable;
    uint32_t uvc_s2_enable;
    uint32_t uvc_v150_enable;
    uint32_t win7_usb3_enable;
    uint32_t wyv_hid_enable;
    uint32_t ChipId;
    uint32_t uvc_video_stream_max;
    uint32_t usb_speed_max;
    uint8_t reset_usb_sn_enable;
    uint16_t usb_vid;
    uint16_t usb_pid;
    uint16_t usb_bcd;
    uint8_t bcd_version[3];
    char serial_number[64];
    uint16_t comp_quality_max;
    uint8_t h264_xu_enable;
    void *entity_ctrls;        // uvc_unit_ctrls_t ** (standard units)
    void *xu_ctrls;            // uvc_xu_ctrl_t ** (application extension units)
    uvc_list_head dev_list;
    uint32_t init_flag;
    uvc_event_callback_t event_callback;
    uvc_stream_callback_t stream_callback;
    uvc_request_callback_t request_callback;
    uvc_mmz_alloc_callback_t mmz_alloc_callback;
    uvc_mmz_free_callback_t mmz_free_callback;
    // The audio function (uac_t) of the application object, told every SET_CONFIGURATION.
    void *uac;
    // Sample rate of the audio function for the serial number (0: unknown).
    int (*uac_sample_rate)(uvc_t *uvc);
};

struct uvc_dev_t {
    uvc_t *uvc;
    int fd;
    uint8_t video_dev_index;
    uint32_t ConfigurationValue;
    uint32_t stream_num;
    // Device configuration block: from venc_chn to windows_hello_enable.
    uint32_t venc_chn;
    uint32_t resolution_width_min, resolution_height_min;
    uint32_t resolution_width_max, resolution_height_max;
    uint32_t yuv_resolution_width_min, yuv_resolution_height_min;
    uint32_t yuv_resolution_width_max, yuv_resolution_height_max;
    uint32_t fps_min, fps_max, yuv_fps_min, yuv_fps_max;
    uint8_t uvc_yuy2_enable, uvc_nv12_enable, uvc_mjpeg_enable, uvc110_h264_enable;
    uint8_t uvc110_h265_enable, uvc110_s2_h264_enable, uvc110_s2_h265_enable, uvc150_simulcast_en;
    uint32_t simulcast_stream_0_venc_chn, simulcast_stream_1_venc_chn, simulcast_stream_2_venc_chn;
    uint32_t MaxPayloadTransferSize_usb2, MaxPayloadTransferSize_usb3;
    uint32_t MaxPayloadTransferSize_usb3_win7;
    uint8_t usb3_isoc_speed_fast_mode;
    float usb3_isoc_speed_multiple, win7_usb3_isoc_speed_multiple;
    uint8_t usb3_isoc_win7_mode;
    uint16_t uvc_protocol;
    uint8_t uvc_ep_mode;
    uint8_t video_fifo_num;
    uint32_t max_format_bufsize;
    uint8_t pu_unit_id;
    uint8_t ct_bmControls[4];
    uint16_t pu_bmControls;
    uint32_t memory_type;
    uint8_t windows_hello_enable;
    // End of the configuration block.
    uint8_t probe[48];
    uint8_t commit[48];
    uint8_t last_setup_req[8];
    uint8_t request_error_code;
    uint32_t uvc_fcc;
    uint16_t uvc_width, uvc_height;
    uvc_list_head list;
    uint32_t nbufs, buf_length;
    uint32_t sizeimage;
    uint32_t commit_payload_size;
    uint32_t MaxPayloadTransferSize;
    uint32_t max_packet_size;
    uint32_t init_flag;
    // Read by the frame senders and the event threads without the device lock.
    std::atomic<uint32_t> uvc_stream_on;
    std::atomic<uint32_t> stream_on_trigger;
    uint8_t wait_idr;
    uint8_t h264_xu_byte;
    uint8_t simulcast_enable;
    uint8_t svc_profile_flag;
    // 1 while the thread runs, -1 to ask it to end (it ends within one wait; uvc_close joins
    // it before it frees the record).
    std::atomic<long> event_thread;
    std::atomic<long> trigger_thread;
    pthread_t event_tid, trigger_tid;
    // Consecutive bad link readings while streaming.
    uint32_t link_bad_count;
    uint32_t control_intf, streaming_intf, status_interrupt_ep_address, streaming_ep_address;
    pthread_mutex_t mutex;
    // Format tables and control descriptor tables chosen for this device, and the lists built
    // from them (one heap block each: null-terminated pointer array, then the bytes).
    void *hs_uvc_streaming_desc_attrs, *ss_uvc_streaming_desc_attrs;
    uint8_t **hs_streaming_desc, **ss_streaming_desc;
    const uint8_t *const *hs_uvc_controls_desc_config, *const *ss_uvc_controls_desc_config;
    uint8_t **hs_controls_desc, **ss_controls_desc;
    struct {
        uint64_t word;
        uint32_t header_offset;
    } reqbufs_config;
    // Processing-unit controls by selector: current, minimum, maximum, default, resolution,
    // each as wide as the control's payload.
    uint8_t pu_ctrls[17][20];
    // Camera-terminal controls by selector, the same five values per control, and the
    // GET_INFO answer of exposure time absolute on unit 1.
    uint8_t ct_ctrls[18][40];
    uint32_t ct_exposure_info;
    // Output buffers: mapped (memory-mapped mode) or the application's (user pointer mode,
    // with their physical addresses and lengths).
    void **mem;
    uint64_t *buf_phys;
    uint32_t *buf_len;
    uint32_t header_offset;
    // UVC 1.5 encoding unit: one record per simulcast stream (uvc_eu_stream_t).
    void *eu;
    // UVC 1.1 H.264 extension unit state (uvc_xu_h264_t).
    void *xu_h264;
};

// A packed descriptor set handed to the gadget driver for one speed.
struct uvc_desc_set_t {
    uint32_t speed;     // 2 full, 3 high, 5 super
    uint32_t count;     // descriptors
    uint32_t bytes;     // length of data
    const uint8_t *data;
};
