/*
 * Checks that the simulated OTP device keeps its contents in the device file: a 16-byte unique id,
 * then user slots of 32 bytes.
 */
#include "krv_test_root.h"
#include "otp_dev.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TEST(OtpDev, TheDeviceFileIsTheMemory)
{
    KrvTestRoot root;
    std::string id(16, '\0');
    for (int i = 0; i < 16; i++)
        id[i] = (char)(0xA0 + i);
    krv_write_file(root.path("/dev/raze_otp"), id);
    int fd = open(root.path("/dev/raze_otp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    otp_unique_id u{};
    ASSERT_EQ(otp_ioctl(fd, OTP_IOC_QUERY_OTP_RAZE_UNIQUE_ID, &u), 0);
    EXPECT_EQ(u.id[0], 0xA0);
    EXPECT_EQ(u.id[15], 0xAF);

    otp_usr_slot s{};
    s.word = 5;
    // Slot 5 would start at byte 16 + 5 * 32 = 176 of a 16-byte file.
    ASSERT_EQ(otp_ioctl(fd, OTP_IOC_QUERY_USR_SLOT_G0, &s), 0); // past the end: zeros
    EXPECT_EQ(s.data[0], 0);
    memset(s.data, 0x5A, sizeof s.data);
    EXPECT_EQ(otp_ioctl(fd, OTP_IOC_WRITE_USR_SLOT_G0, &s), -1); // without the program bits
    EXPECT_EQ(errno, EINVAL);
    s.word = 5 | OTP_USR_SLOT_PROGRAM_BITS;
    ASSERT_EQ(otp_ioctl(fd, OTP_IOC_WRITE_USR_SLOT_G0, &s), 0);
    // Writing slot 5 extends the file over slots 0 to 5, 208 bytes; slot 6 is refused below.
    EXPECT_EQ(krv_read_file(root.path("/dev/raze_otp")).size(), 16u + 6 * 32);
    s.word = 6;
    EXPECT_EQ(otp_ioctl(fd, OTP_IOC_QUERY_USR_SLOT_G0, &s), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    EXPECT_EQ(otp_ioctl(fd, OTP_IOC_QUERY_OTP_RAZE_UNIQUE_ID, &u), -1);
    EXPECT_EQ(errno, EBADF);
}
