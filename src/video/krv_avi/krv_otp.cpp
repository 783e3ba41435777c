// The chip's OTP identity: its unique id and the user slots, each call opening the OTP
// device for itself.
#include "video/krv_avi/krv_iav_dev.h"

#include "krv_log.h"
#include "krv_path.h"
#include "otp_dev.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The caller owns the descriptor and must close it; a failure is logged here, so callers just
// return.
int open_otp(void)
{
    int fd = open(krv_cpath("/dev/raze_otp"), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "[error]:open raze_otp failed.\n");
    return fd;
}

// Sends a user-slot request; 0, or the driver's (negative) result after its message.
int slot_request(unsigned long request, const char *name, otp_usr_slot *s)
{
    int fd = open_otp();
    if (fd < 0)
        return -1;
    int ret = otp_ioctl(fd, request, s);
    // Closing before the result is tested releases the device on success and failure alike.
    close(fd);
    if (ret < 0)
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "[error]:%s failed.\n", name);
    return ret;
}

} // namespace

// The output is filled only after the driver has answered, so on an error the caller's record
// keeps its old content.
int krv_read_raze_unique_id(krv_otp_data_t *out)
{
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "gwv111 enter\n");
    if (!out) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "para is not right!\n");
        return -1;
    }
    int fd = open_otp();
    if (fd < 0)
        return -1;
    otp_unique_id id{};
    int ret = otp_ioctl(fd, OTP_IOC_QUERY_OTP_RAZE_UNIQUE_ID, &id);
    close(fd);
    if (ret < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "[error]:OTP_IOC_QUERY_OTP_RAZE_UNIQUE_ID failed\n");
        return ret;
    }
    out->length = OTP_UNIQUE_ID_SIZE;
    memcpy(out->data, id.id, OTP_UNIQUE_ID_SIZE);
    std::string line = "amb_uid:";
    for (int i = 0; i < OTP_UNIQUE_ID_SIZE; i++) {
        // Four bytes hold exactly a comma, two hex digits and the terminator; the first byte of
        // the id is printed without the comma.
        char hex[4];
        snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", id.id[i]);
        line += hex;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "%s\n", line.c_str());
    return 0;
}

int krv_read_krv_unique_id(krv_otp_data_t *out, int slot)
{
    if (!out || slot < 0 || slot >= OTP_USR_SLOTS) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "para is not right!\n");
        return -1;
    }
    otp_usr_slot s{};
    // The request record carries the slot number in, and the same record brings the data back.
    s.word = (uint32_t)slot;
    int ret = slot_request(OTP_IOC_QUERY_USR_SLOT_G0, "OTP_IOC_QUERY_USR_SLOT_G0", &s);
    if (ret < 0)
        return ret;
    out->length = OTP_USR_SLOT_SIZE;
    memcpy(out->data, s.data, OTP_USR_SLOT_SIZE);
    return 0;
}

int krv_write_krv_unique_id(const krv_otp_data_t *in, int slot)
{
    if (!in || slot < 0 || slot >= OTP_USR_SLOTS) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "para is not right!\n");
        return -1;
    }
    otp_usr_slot s{};
    // The length in the input is not consulted: a full slot is copied each time, so the caller
    // must have filled OTP_USR_SLOT_SIZE bytes.
    memcpy(s.data, in->data, OTP_USR_SLOT_SIZE);
    // A write shares the word between the slot number and the program bits, whereas the read sends
    // the bare number. The range check above keeps the number below OTP_USR_SLOTS.
    s.word = (uint32_t)slot | OTP_USR_SLOT_PROGRAM_BITS;
    return slot_request(OTP_IOC_WRITE_USR_SLOT_G0, "OTP_IOC_WRITE_USR_SLOT_G0", &s);
}
