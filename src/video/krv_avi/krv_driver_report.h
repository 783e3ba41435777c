// A diagnostic report of the video driver's state on standard output: driver state, the
// encode streams' configuration and state, system resource, canvases, capabilities,
// versions, chip identity, memory layout, video sources, board custom settings, DSP boot
// parameters and the image-processing network maps. Called by nothing in the camera; a
// developer sets the section mask and calls it.
#pragma once
#include <cstddef>
#include <cstdint>

// Section bits of show_info_mask.
enum krv_report_section {
    KRV_REPORT_STATE = 0,
    KRV_REPORT_STREAM_CONFIG = 1,
    KRV_REPORT_STREAM_INFO = 2,
    KRV_REPORT_SYSTEM = 3,
    KRV_REPORT_ENC_MODE_CAP = 4,
    KRV_REPORT_DRIVER = 5,
    KRV_REPORT_CHIP = 6,
    KRV_REPORT_DRAM = 7,
    KRV_REPORT_FEATURE_SET = 8,
    KRV_REPORT_MULTI_CHAN = 9,
    KRV_REPORT_CANVAS = 10,
    KRV_REPORT_VSRC = 11,
    KRV_REPORT_CUSTOM = 12,
    KRV_REPORT_DSP_BOOT = 13,
    KRV_REPORT_AISP = 14,
    KRV_REPORT_CUSTOM_AISP = 15,
};

extern uint32_t show_info_mask;

// The sections selected in show_info_mask, in the report's order; stops at the first that
// fails. 0 or -1.
int show_driver_report(void);
// One section (its title line, then its content): 0, or -1 after perror of the failing request.
int show_report_section(int section);

// The driver state's name ("IDLE", "Preview", ...).
const char *report_state_name(int state);
void get_arch_name(uint32_t code, char *buf, size_t size);
void get_chip_name(uint32_t arch, uint32_t chip_id, char *buf, size_t size);
