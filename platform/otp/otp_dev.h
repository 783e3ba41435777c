// The chip's one-time-programmable (OTP) memory device (/dev/raze_otp): the 16-byte unique
// id of the chip and six 32-byte user slots.
//
// On the product otp_ioctl() is ioctl() on the device. In simulation (KRV_ROOT set) the
// device node is stood in by the regular file $KRV_ROOT/dev/raze_otp, which is also the
// memory: the unique id at offset 0, user slot n at 16 + 32 n; bytes past the end of the
// file read as zero.
#pragma once
#include <linux/ioctl.h>

#include <cstdint>

#define OTP_UNIQUE_ID_SIZE 16
#define OTP_USR_SLOT_SIZE 32
#define OTP_USR_SLOTS 6

struct otp_unique_id {
    uint8_t id[OTP_UNIQUE_ID_SIZE];
};

// A user slot request: the 32 data bytes, then a word whose low byte is the slot. A write
// sets bits 9 and 10 of the word (program enable) and leaves bit 11 clear.
#define OTP_USR_SLOT_PROGRAM_BITS ((1u << 9) | (1u << 10))
struct otp_usr_slot {
    uint8_t data[OTP_USR_SLOT_SIZE];
    uint32_t word;
};

#define OTP_IOC_QUERY_OTP_RAZE_UNIQUE_ID _IOR('O', 0x01, struct otp_unique_id)
#define OTP_IOC_QUERY_USR_SLOT_G0 _IOWR('O', 0x02, struct otp_usr_slot)
#define OTP_IOC_WRITE_USR_SLOT_G0 _IOW('O', 0x03, struct otp_usr_slot)

// 0, or -1 with errno (EINVAL for a slot above 5 or a write without its program bits,
// ENOTTY for another request, EBADF for a closed descriptor).
int otp_ioctl(int fd, unsigned long request, void *arg);
