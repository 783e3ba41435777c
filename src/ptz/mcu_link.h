// The state of the pan-tilt microcontroller's line as the commands see it (up, hung up, or
// open but silent), the inquiries forwarded to the microcontroller with the requesters waiting
// for their answers, and what is sent again when the microcontroller answers after it was
// lost (it may have restarted with its memory empty).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "control/net_reply.h"

// Inquiries forwarded to the microcontroller. The position and pan-tilt-zoom inquiries share
// its position answer; a position inquiry of the camera's own (no requester) takes an answer
// too, so that it is not given to a controller.
enum mcu_inquiry_kind {
    MCU_INQUIRY_POSITION = 0,  // 81 09 06 12 FF: answered z0 50 0p0p0p0p 0t0t0t0t FF
    MCU_INQUIRY_PT_ZOOM = 1,   // answered with the zoom position too
    MCU_INQUIRY_OWN = 2,       // the camera's own position inquiry: nobody is answered
    MCU_INQUIRY_TRACK_MODE = 3, // 81 09 11 20 FF: answered 90 50 vv FF
    MCU_INQUIRY_MCU_TYPE = 4,   // 81 09 11 21 FF: answered 90 50 pp FF
    MCU_INQUIRY_PRESET_SPEED = 5 // 81 09 11 19 FF: answered 90 50 pp qq rr FF
};

// True while the microcontroller cannot carry out a command: its line is hung up, or it left
// an inquiry unanswered and has sent nothing since.
bool mcu_link_down(void);
// Monotonic time (µs) since when it is down; 0 while it is up.
long long mcu_link_down_since(void);
// A command that needs the microcontroller was sent to it: when nothing comes back from it
// soon, it is asked for the position, so that one that stopped answering is noticed.
void mcu_link_used(void);
// Called by the line's reader for every frame it reads, before the frame is queued (an
// inquiry's answer read is then known to be on its way).
void mcu_link_frame_received(const uint8_t *frame, int length);
// Called by the line's reader when the line hung up, and when it is open again.
void mcu_link_hung_up(void);
void mcu_link_reopened(void);

// Forwards an inquiry to the microcontroller for `requester` (null for MCU_INQUIRY_OWN): it is
// sent at once when no inquiry of the same answer is outstanding, else in its turn (the sender
// address with the fewest waiting first, the controllers of an address in turn). One not answered within 0.5 s
// of its coming is answered the inquiry's error, 90 60 41 FF. A reply code for the caller:
// VISCA_REPLY_NONE when it waits for its answer, VISCA_REPLY_NOT_EXECUTABLE when the
// microcontroller is down.
int mcu_inquiry_forward(int kind, const net_reply_content_t *requester);
// The microcontroller's answer of that kind (MCU_INQUIRY_POSITION for the position answer,
// MCU_INQUIRY_TRACK_MODE): the inquiry outstanding on the line, with its requester
// (MCU_INQUIRY_OWN when its requester had the error already). False when none was
// outstanding. The next inquiry in turn is sent.
bool mcu_inquiry_answered(int answer_kind, int *kind, net_reply_content_t *requester);
// The kind of the inquiry the next answer of that kind belongs to, -1 when none waits.
int mcu_inquiry_waiting(int answer_kind);
// Every inquiry waiting for that answer, oldest first, taken out at once (an answer that is
// the same for all of them).
void mcu_inquiry_take_all(int answer_kind, std::vector<net_reply_content_t> &requesters);
// True while an inquiry waits for its answer.
bool mcu_inquiry_pending(void);

// A network preset speed set (81 01 06 01 pp FF, 81 0A 11 22 pp ss tt FF) forwarded to the
// microcontroller: sent again when the microcontroller is back.
void mcu_link_remember_preset_speed(const uint8_t *frame, int length);

// A format report (81 0A 01 04 ff xx FF) while the interpreter is open: the microcontroller
// started anew. It is given the start-up exchange again (Init Start, Init Complete, the
// finish message and the speed query); once it reports its start-up finished the settings are
// sent again (mcu_link_after_finish).
void mcu_link_restarted(int index);
// Called when the microcontroller reports its start-up finished: the preset table and the
// preset speed follow the start-up settings when it came back after it was lost.
void mcu_link_after_finish(void);
// True from a restart report until the settings have all been sent again.
bool mcu_link_returning(void);
// While the microcontroller returns, the counter its start-up exchange's notices go to (for
// a krv_log_quiet_scope); nullptr otherwise: the first start-up logs them all.
std::atomic<unsigned> *mcu_link_exchange_held(void);
// A frame of the start-up for a microcontroller that came back: sent paced with the settings
// sent again (200 ms apart), where the first start-up waits between its frames on the
// processing thread.
void mcu_link_write_paced(const uint8_t *frame, int length);

// Called by the processing thread on every pass: time-outs of unanswered inquiries (each is
// answered the inquiry's error, and the line counts as silent), probes of a quiet line, and
// the settings sent again when the microcontroller answers after it was silent.
void mcu_link_watch(long long now_us);

// Tests: back to the state at start.
void mcu_link_test_reset(void);
