// zindrel's main sequence: options, settings checks, decode run, encoder set-up and the
// feed of the decoded pictures to the encoder.
#include "zindrel_run.h"

#include "decode.h"
#include "encode_config.h"
#include "iav_helpers.h"
#include "iav_device.h"
#include "krv_path.h"
#include "zindrel_iav.h"
#include "zindrel_options.h"
#include "zindrel_params.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Runs one transcode from command line to exit status. zindrel_main calls the steps in a fixed
// order, and they pass their results on through g_params, the option records and their masks, and
// the driver descriptor iav_fd. The decode run leaves pictures in one buffer; feed_raw_frames then
// hands them to the encoder by offset, without copying them here. Steps report failure to
// zindrel_main, which leaves through end_run once options are being parsed, so the descriptor is
// closed on each of those exits.
const char *kVdspPath = "/proc/ambarella/vdsp_sync";

// Closes the driver and gives the exit status: that of the run's first failure, else
// `status` (what a failing step that set none means).
int end_run(int status = ZINDREL_EXIT_OK)
{
    if (iav_fd >= 0) {
        iav_close(iav_fd);
        // Marks the descriptor as closed, so a second call would not close it again.
        iav_fd = -1;
    }
    fflush(stdout);
    zindrel_set_status(status);
    return zindrel_status();
}

// Counts the bits set among the low 13 of format_mask: 0x5 (streams 0 and 2) gives 2.
int count_streams()
{
    int n = 0;
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++)
        if (format_mask & (1u << s))
            n++;
    return n;
}

// Stops at the first missing setting, so a run prints one complaint at a time. Besides checking,
// it fills stream_count.
bool check_settings()
{
    transcode_params_t &p = g_params;
    if (!p.input_file_given) {
        printf("Need to specify input file!\n");
        return false;
    }
    if (p.decoder_type != 3 && p.decoder_type != 4) {
        printf("Need to specify input file type!\n");
        return false;
    }
    if (p.encode_fps == 0) {
        printf("Need to specify encode fps!\n");
        return false;
    }
    // Only high memory needs an address from the user. For type 1 a zero passes here, because
    // prepare_memory later stores the address the driver returns.
    if (p.buffer_type == 0 && p.buffer_addr == 0) {
        printf("Need to specify buffer addr for high memory buffer type!\n");
        return false;
    }
    if (p.buffer_size == 0) {
        printf("Need to specify buffer size!\n");
        return false;
    }
    p.stream_count = count_streams();
    if (p.stream_count == 0 || p.stream_count > ZINDREL_MAX_RUN_STREAMS) {
        printf("Stream num is %d. Stream valid num is 1 ~ %d!\n", p.stream_count, ZINDREL_MAX_RUN_STREAMS);
        return false;
    }
    return true;
}

// Must run before zindrel_main fills the decode record, since for buffer type 1 buffer_addr gets
// its final value only here.
bool prepare_memory()
{
    transcode_params_t &p = g_params;
    p.bsb_map = map_bsb(&p.bsb_map_size);
    if (!p.bsb_map) {
        printf("Map bsp memory failed!");
        printf("[ERROR]: prepare_memory() fail!\n");
        return false;
    }
    if (p.buffer_type == 1) {
        uint8_t part[sizeof(iav_alloc_mem_part)] = {};
        // The wanted size goes in at byte 8; after the request the part number is read back from
        // byte 0 and the base address from byte 16.
        put_u64(part, 8, p.buffer_size);
        if (iav_ioctl(iav_fd, IAV_IOC_ALLOC_ANON_MEM_PART, part) < 0) {
            perror("IAV_IOC_ALLOC_ANON_MEM_PART");
            printf("[ERROR]: prepare_memory() fail!\n");
            return false;
        }
        printf("anonymous mem_part[%d] has been allocated successfully.\n\tBase Address: [0x%08lX], Size [%8ld KB].\n",
               (int)get_u32(part, 0), (unsigned long)get_u64(part, 16), (long)(p.buffer_size / 1024));
        p.buffer_addr = get_u64(part, 16);
    }
    return true;
}

// Failures are printed but not returned, so the run goes on without a video output mode.
void setup_vout()
{
    uint32_t id = 1;
    if (iav_ioctl(iav_fd, IAV_IOC_VOUT_GET_VOUTC_ID, &id) < 0) {
        perror("IAV_IOC_VOUT_GET_VOUTC_ID");
        return;
    }
    uint8_t mode[sizeof(iav_vout_mode)] = {};
    put_u32(mode, 4, id);
    put_u32(mode, 8, 13);
    put_u32(mode, 16, 60000);
    if (iav_ioctl(iav_fd, IAV_IOC_VOUT_SET_MODE, mode) < 0)
        perror("IAV_IOC_VOUT_SET_MODE");
}

// The three requests run in order and the first failure ends the sequence. Only their success
// counts: the records they fill are dropped on return.
bool init_vin()
{
    uint8_t mode[sizeof(iav_vin_mode)] = {};
    if (iav_ioctl(iav_fd, IAV_IOC_VIN_SET_MODE, mode) < 0) {
        printf("IAV_IOC_VIN_SET_MODE");
        return false;
    }
    uint8_t devinfo[sizeof(iav_vin_devinfo)] = {};
    if (iav_ioctl(iav_fd, IAV_IOC_VIN_GET_DEVINFO, devinfo) < 0) {
        printf("IAV_IOC_VIN_GET_DEVINFO\n");
        return false;
    }
    uint8_t info[sizeof(iav_vin_videoinfo_req)] = {};
    put_u32(info, 4, (uint32_t)-2);
    if (iav_ioctl(iav_fd, IAV_IOC_VIN_GET_VIDEOINFO, info) < 0) {
        perror("IAV_IOC_VIN_GET_VIDEOINFO");
        return false;
    }
    printf("Active src %d's mode is:\n", 0);
    printf("init_vin done\n");
    return true;
}

// Starts only those chosen streams that are not encoding yet. With format_mask 0x7 and stream 1
// already encoding, the start request gets 0x5.
bool start_encode()
{
    uint32_t mask = format_mask;
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++) {
        if (!(format_mask & (1u << s)))
            continue;
        uint8_t q[sizeof(iav_query_info)] = {};
        put_u32(q, 0, 3);
        put_u32(q, 8, (uint32_t)s);
        if (iav_ioctl(iav_fd, IAV_IOC_QUERY_INFO, q) < 0) {
            perror("IAV_IOC_QUERY_INFO");
            return false;
        }
        if (get_u32(q, 12) == IAV_STREAM_STATE_ENCODING)
            mask &= ~(1u << s);
    }
    // Nothing left to start counts as success, so the caller still goes on to wait_dsp and the
    // feed.
    if (mask == 0) {
        printf("already in encoding, nothing to do \n");
        return true;
    }
    if (iav_ioctl(iav_fd, IAV_IOC_START_ENCODE, (unsigned long)mask) < 0) {
        perror("IAV_IOC_START_ENCODE");
        return false;
    }
    printf("Start encoding for stream 0x%x successfully\n", mask);
    return true;
}

bool wait_dsp()
{
    int fd = iav_vdsp_open(kVdspPath, O_RDWR);
    if (fd < 0) {
        printf("Open %s error!\n", kVdspPath);
        return false;
    }
    struct pollfd pfd = {fd, POLLIN | POLLPRI | POLLERR, 0};
    // This poll has a zero timeout and its result is ignored; revents is then cleared, and only
    // the second poll, with a limit of 2000 ms, decides the outcome.
    iav_vdsp_poll(&pfd, 1, 0);
    pfd.revents = 0;
    int r = iav_vdsp_poll(&pfd, 1, 2000);
    // Closed before the result is examined, so the error and timeout returns need no clean-up of
    // their own.
    iav_vdsp_close(fd);
    if (r < 0) {
        printf("query vdsp error!\n");
        return false;
    }
    if (r == 0) {
        printf("query vdsp timeout!\n");
        return false;
    }
    return true;
}

// Bytes of one 4:2:0 picture: a full luma plane plus half as much chroma. It uses the pitch, not
// the width, to include row padding. Pitch 1920 and height 1080 give 3110400.
uint32_t picture_size()
{
    return (uint32_t)((g_params.clip_pitch * g_params.clip_height * 3) >> 1);
}

// The feed hands the encoder frame_count + 2 pictures (the two after the decoded ones may
// flush the encoder); all of them must lie inside the buffer the user gave.
bool buffer_holds_run()
{
    // The cast makes the product 64 bits wide, so a large need cannot wrap and seem to fit. For 30
    // frames of 3110400 bytes, 32 pictures need 99532800 bytes (0x5eec000): a buffer of 0x6000000
    // passes, one of 0x5000000 is refused.
    uint64_t need = (uint64_t)picture_size() * (g_params.frame_count + 2);
    if (need > g_params.buffer_size) {
        printf("[ERROR]: Buffer size 0x%x can not hold %u pictures of %u bytes, need 0x%llx!\n", g_params.buffer_size,
               g_params.frame_count + 2, picture_size(), (unsigned long long)need);
        return false;
    }
    return true;
}

// Sends one request per picture, reusing a single record in which only the picture offset changes.
// Needs the encoder started and buffer_holds_run passed, as it does no bounds check itself.
bool feed_raw_frames()
{
    transcode_params_t &p = g_params;
    uint32_t count = p.frame_count + 2;
    if (p.debug_log)
        timer_start();
    // Whole microseconds, rounded down: 30 fps gives 33333. check_settings has already refused 0,
    // so the division is defined. The sleep comes on top of the time the request takes, so the
    // real rate stays at or below encode_fps.
    uint32_t interval = 1000000u / p.encode_fps;
    printf("Feed interval %d us\n", (int)interval);
    uint32_t size = picture_size();
    uint8_t raw[sizeof(iav_raw_encode)] = {};
    put_u32(raw, 4, size);
    put_u16(raw, 16, (uint16_t)p.clip_pitch);
    raw[23] = 1;
    put_u64(raw, 56, p.buffer_addr);
    for (uint32_t n = 0; n < count; n++) {
        printf("  Feed frame %u ~ %u\n", n, n + 1);
        raw[22] = 1;
        // Pictures lie back to back from the base address stored at byte 56; with 3110400-byte
        // pictures, picture 2 starts at offset 6220800.
        put_u64(raw, 32, (uint64_t)n * size);
        if (iav_ioctl(iav_fd, IAV_IOC_SET_RAW_ENCODE, raw) < 0) {
            perror("IAV_IOC_SET_RAW_ENCODE");
            // The failure path and the normal end both go through restore_video_proc, and a new
            // early return must do so too.
            restore_video_proc();
            return false;
        }
        usleep(interval);
        printf("Raw encode done!\n");
    }
    if (p.debug_log)
        timer_report();
    restore_video_proc();
    return true;
}

} // namespace

int zindrel_main(int argc, char **argv)
{
    // Line buffering lets progress lines appear as they are completed even when stdout is a pipe
    // or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must precede parse_options, as it zeroes the records that the parser fills.
    zindrel_reset_state();
    // --help is not one of the options: it asks for the usage text, as no arguments do.
    if (argc < 2 || (argc == 2 && strcmp(argv[1], "--help") == 0)) {
        print_usage();
        print_exit_statuses();
        return ZINDREL_EXIT_OK;
    }
    if (parse_options(argc, argv) < 0)
        return end_run(ZINDREL_EXIT_USAGE);
    iav_fd = iav_open(krv_cpath("/dev/iav"), O_RDWR);
    if (iav_fd < 0) {
        printf("[ERROR]: Failed to open iav fd!\n");
        return end_run(ZINDREL_EXIT_FAILED);
    }
    if (!check_settings())
        return end_run(ZINDREL_EXIT_USAGE);
    if (!prepare_memory())
        return end_run(ZINDREL_EXIT_FAILED);
    transcode_params_t &p = g_params;
    // Filled after prepare_memory so that bytes 120 and 128 carry the final buffer address and
    // size. The memset clears bytes 136 to 231.
    p.decode_mode[0] = 0;
    p.decode_mode[3] = 1;
    put_u32(p.decode_mode, 112, 0x00010000);
    put_u64(p.decode_mode, 120, p.buffer_addr);
    put_u32(p.decode_mode, 128, p.buffer_size);
    memset(p.decode_mode + 136, 0, 96);

    int state = 0;
    if (iav_ioctl(iav_fd, IAV_IOC_GET_IAV_STATE, &state) < 0) {
        perror("IAV_IOC_GET_IAV_STATE");
        return end_run(ZINDREL_EXIT_FAILED);
    }
    // Only states -1 and 1 need a step before decoding; any other value goes straight to
    // run_decode.
    if (state == -1)
        setup_vout();
    else if (state == 1)
        enter_idle();
    // The status given here is a fallback: a more specific one already recorded by the decode step
    // wins in end_run.
    if (run_decode() < 0)
        return end_run(ZINDREL_EXIT_FAILED);
    enter_idle();
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++) {
        if (!(format_mask & (1u << s)))
            continue;
        const stream_format_opts_t &f = g_format_opts[s];
        // Each side is compared on its own, and an equal size passes. For a 1920x1080 clip, a
        // 1080x1920 stream is refused because of its height.
        if (f.width > p.clip_width || f.height > p.clip_height) {
            printf("Stream %d resolution is [%dx%d]. Can not exceed [%dx%d]!\n", s, (int)f.width, (int)f.height,
                   (int)p.clip_width, (int)p.clip_height);
            return end_run(ZINDREL_EXIT_STREAM_SIZE);
        }
    }
    // Placed after the decode run because the need depends on frame_count and the picture's pitch
    // and height.
    if (!buffer_holds_run())
        return end_run(ZINDREL_EXIT_BUFFER);
    if (!init_vin())
        return end_run(ZINDREL_EXIT_FAILED);
    if (setup_system_resource() < 0 || reset_video_proc() < 0 || setup_canvases() < 0)
        return end_run(ZINDREL_EXIT_FAILED);
    if (iav_ioctl(iav_fd, IAV_IOC_ENABLE_PREVIEW, 0ul) < 0) {
        perror("IAV_IOC_ENABLE_PREVIEW");
        return end_run(ZINDREL_EXIT_FAILED);
    }
    printf("enable preview done\n");
    if (setup_stream_formats() < 0 || configure_stream_encoders() < 0)
        return end_run(ZINDREL_EXIT_FAILED);
    // QP limits go in after the stream formats and encoder settings, and before start_encode.
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++)
        if ((qp_mask & (1u << s)) && apply_qp_limits(s) < 0)
            return end_run(ZINDREL_EXIT_FAILED);
    if (!start_encode() || !wait_dsp())
        return end_run(ZINDREL_EXIT_FAILED);
    if (!feed_raw_frames())
        return end_run(ZINDREL_EXIT_FAILED);
    // A truncated clip is still encoded and fed to the end; the separate status lets a caller tell
    // this output from a complete one.
    if (decode_truncated()) {
        printf("[WARNING]: Encoded %u frames: the clip's last frame was incomplete and is not in the output!\n",
               p.frame_count);
        return end_run(ZINDREL_EXIT_TRUNCATED);
    }
    return end_run();
}

// Keep this table in step with the codes passed to end_run and those set by the decode step, since
// it is the text users see with the usage.
void print_exit_statuses()
{
    static const struct {
        int status;
        const char *meaning;
    } statuses[] = {
        {ZINDREL_EXIT_OK, "the clip was transcoded whole (or this text was asked for)"},
        {ZINDREL_EXIT_FAILED, "a driver request or the memory set-up failed"},
        {ZINDREL_EXIT_USAGE, "an option was refused or a required setting is missing"},
        {ZINDREL_EXIT_INPUT, "the input file cannot be opened or read"},
        {ZINDREL_EXIT_NOT_STREAM, "the file starts with no parameter sets of the given input file type"},
        {ZINDREL_EXIT_UNDECODABLE, "the decoder could not decode the pictures (they must be 8-bit 4:2:0)"},
        {ZINDREL_EXIT_TOO_LONG, "the file holds more than 98 access units"},
        {ZINDREL_EXIT_BUFFER, "the picture buffer is too small: it must hold the clip's pictures and 2 more"},
        {ZINDREL_EXIT_STREAM_SIZE, "an output stream is larger than the clip"},
        {ZINDREL_EXIT_TRUNCATED, "the file ends inside its last access unit: the output lacks that frame"},
    };
    printf("\nExit status:\n");
    for (const auto &s : statuses)
        printf("  %d  %s\n", s.status, s.meaning);
}
