// The serial VISCA interpreter: the frames the pan-tilt microcontroller sends on its line
// (/dev/ttyS2) are looked up in the serial command table once the start-up exchange has
// opened it; the handler's reply code becomes an answer on that line only. Also the two
// low-level write paths every serial handler uses.
#pragma once
#include <cstdint>

// A serial handler: the frame, the time since the processing thread's reference instant in
// microseconds (no handler uses it) and the queue index (slot + 1, 1..32), whose parity
// chooses the socket nibble of the answer. The result is a visca_reply_code.
typedef int visca_serial_handler_t(uint8_t *frame, uint32_t gap, int index);

// One row of the serial table. A pattern byte 0xFF matches any frame byte; a row matches a
// frame of exactly its length; the first matching row wins.
struct visca_serial_cmd_entry_t {
    const uint8_t *pattern;
    visca_serial_handler_t *handler;
    uint32_t length;
};

const visca_serial_cmd_entry_t *get_visca_cmd_table(void);
int get_visca_cmd_table_size(void); // the number of rows of the table itself

// Compares n bytes: 0 when all match (0xFF in the pattern matches anything), otherwise frame
// byte - pattern byte at the first mismatch.
int visca_pattern_compare(const uint8_t *frame, const uint8_t *pattern, int n);

// Runs the first row matching the frame and answers its code on the microcontroller's line:
// the row number, or -1 when no row matched (the frame is dropped without a word).
int visca_serial_dispatch(uint8_t *frame, int length, uint32_t gap, int index);

// Answers a reply code on the microcontroller's line: 1 ACK 90 4y FF, 2 completion 90 5y FF,
// 7 Init Start 90 40 FF and 8 Init Complete 90 50 FF (both drained); 3 to 6 only log.
// y is 2 for an odd index, 1 for an even one.
void reply_message(int code, int index);

enum { PRODUCT_TARGET_USB = 0, PRODUCT_TARGET_STM32 = 1 };
// Writes a frame in one write call: target 1 to the microcontroller's line, 0 to the
// USB-side line. The bytes written, or -1 (line not open, write failed, unknown target).
int PRODUCT_write(int target, const uint8_t *bytes, int length);
// The same on the microcontroller's line, then waits until the line has sent it.
int PRODUCT_write_drained(const uint8_t *bytes, int length);

// The start-up exchange's format handling. The format report's frame (byte 4 already the
// camera's own format) starts the media pipeline, once; 0.
int visca_video_version_format_func(uint8_t *frame);
int video_format_func(int format);
// 1 once the microcontroller reported that its start-up finished (81 0A 11 AA FF).
int get_arm_finish_init_flag(void);
// Test hook: the values at process start.
void visca_format_test_reset(void);
