// The SDI serializer's register set-up over SPI.
#include "core/GV7600.h"

#include "krv_log.h"
#include "krv_path.h"
#include "spi_dev.h"

#include <fcntl.h>

#include <mutex>

// Programs the serializer by looking up the output format in a table and sending a short run of
// 4-byte SPI frames. set_sdi_3g_levelB and set_sdi_levelA each take g_sdi_mutex, open the device,
// write the registers of the matching row and close the device again. The descriptor g_spi_fd is
// shared by the init, close and register functions, which take no lock themselves, and a register
// access needs sdi_spi_init to have come first. g_sdi_level_b remembers which mapping was last
// chosen.
#define LOG_TAG "SOC"

namespace {

const uint8_t kSpiMode = SPI_MODE_3;
const uint8_t kSpiBits = 8;
const uint32_t kSpiSpeed = 2000000;

int g_spi_fd = -1;
int32_t g_sdi_level_b = 0;
// One programming call at a time, from the open of the device to its close.
std::mutex g_sdi_mutex;

// One row serves up to three format codes; -1 fills the slots left over.
struct level_b_row {
    int32_t formats[3];
    uint16_t reg10, reg12;
    const char *name;
};

const level_b_row kLevelB[] = {
    {{0, 19, 27}, 0x4B8A, 0x4B8A, "IMG_1080P60"},
    {{1, 18, -1}, 0x498A, 0x498A, "IMG_1080P50"},
    {{10, 21, -1}, 0x4A8A, 0x4A8A, "IMG_1080P5994"},
};

struct level_a_row {
    int32_t formats[3];
    uint16_t reg10;
};

// The 2160-line formats share the rows of the 1080-line formats of the same frame rate.
const level_a_row kLevelA[] = {
    {{0, 19, 27}, 0xCB89}, {{1, 18, -1}, 0xC989}, {{2, -1, -1}, 0x0785}, {{3, -1, -1}, 0x0585},
    {{4, -1, -1}, 0x4B84}, {{5, -1, -1}, 0x4984}, {{6, 16, -1}, 0xC785}, {{7, 17, -1}, 0xC585},
    {{8, -1, -1}, 0x4784}, {{9, -1, -1}, 0x4584}, {{10, 21, -1}, 0xCA89}, {{11, -1, -1}, 0x0685},
    {{12, 20, -1}, 0xC685}, {{15, -1, -1}, 0x4A84},
};

// Works for both tables, since each row type has a formats array, and N is deduced from the table.
// A code stands in just one row of a table, so the order of rows does not matter; null means the
// format is not offered in that mapping.
template <typename Row, size_t N>
const Row *find_row(const Row (&table)[N], int32_t format)
{
    for (const Row &r : table)
        for (int32_t f : r.formats)
            if (f == format)
                return &r;
    return nullptr;
}

// One 4-byte full-duplex transfer; rx receives what the serializer sends back.
int spi_frame(const uint8_t tx[4], uint8_t rx[4])
{
    spi_ioc_transfer t{};
    t.tx_buf = (uintptr_t)tx;
    t.rx_buf = (uintptr_t)rx;
    t.len = 4;
    t.cs_change = 0; // chip select released at the end of the message
    return spi_dev_ioctl(g_spi_fd, SPI_IOC_MESSAGE(1), &t);
}

} // namespace

int32_t sdi_spi_init(void)
{
    // An open device is taken as already configured, so the settings below are not sent again.
    if (g_spi_fd >= 0)
        return 0;
    g_spi_fd = spi_dev_open(krv_cpath(SDI_SPI_DEVICE), O_RDONLY);
    if (g_spi_fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Open %s error!\n", SDI_SPI_DEVICE);
        return -1;
    }
    uint8_t mode = kSpiMode, bits = kSpiBits;
    uint32_t speed = kSpiSpeed;
    const struct {
        unsigned long request;
        void *arg;
        const char *name;
        // A copy kept for the log, because arg is an untyped pointer whose target differs in
        // width.
        int value;
    } steps[] = {
        {SPI_IOC_WR_MODE, &mode, "SPI_IOC_WR_MODE", kSpiMode},
        {SPI_IOC_WR_BITS_PER_WORD, &bits, "SPI_IOC_WR_BITS_PER_WORD", kSpiBits},
        {SPI_IOC_RD_BITS_PER_WORD, &bits, "SPI_IOC_RD_BITS_PER_WORD", kSpiBits},
        {SPI_IOC_WR_MAX_SPEED_HZ, &speed, "SPI_IOC_WR_MAX_SPEED_HZ", (int)kSpiSpeed},
        {SPI_IOC_RD_MAX_SPEED_HZ, &speed, "SPI_IOC_RD_MAX_SPEED_HZ", (int)kSpiSpeed},
    };
    // The order matters for bits and speed: the write request hands over the wanted value, then
    // the read request stores the driver's value in the same variable. The first failure ends the
    // sequence.
    for (const auto &s : steps) {
        int ret = spi_dev_ioctl(g_spi_fd, s.request, s.arg);
        if (ret < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "ioctl %s err, value = %d ret = %d\n", s.name, s.value, ret);
            return ret;
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sdi spi init done!\n");
    return 0;
}

int32_t sdi_spi_close(void)
{
    if (g_spi_fd < 0)
        return -1;
    spi_dev_close(g_spi_fd);
    // The -1 is what lets the next sdi_spi_init open the device again.
    g_spi_fd = -1;
    return 0;
}

int32_t sdi_write_register(uint32_t address, uint16_t value)
{
    // Bit 15 marks a read frame, so it is cleared here to keep a large address from turning the
    // write into a read. Writing 0x4B8A to register 10 sends 00 0A 4B 8A.
    address &= 0x7FFF;
    const uint8_t tx[4] = {(uint8_t)(address >> 8), (uint8_t)address, (uint8_t)(value >> 8), (uint8_t)value};
    uint8_t rx[4] = {0, 0, 0, 0};
    if (spi_frame(tx, rx) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SPI_IOC_MESSAGE error \n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "SPI_IOC_MESSAGE done \n");
    return 0;
}

uint32_t sdi_read_register(uint32_t address)
{
    // Reading register 10 sends 80 0A 00 00; the last two bytes only clock the answer out, which
    // arrives in rx[2] and rx[3].
    const uint8_t tx[4] = {(uint8_t)((address >> 8) | 0x80), (uint8_t)address, 0, 0};
    uint8_t rx[4] = {0, 0, 0, 0};
    if (spi_frame(tx, rx) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "SPI_IOC_MESSAGE error \n");
        // Lies outside the 16-bit range, so it cannot be mistaken for a register value.
        return 0xFFFFFFFF;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "0x%02x 0x%02x 0x%02x 0x%02x\n", rx[0], rx[1], rx[2], rx[3]);
    return (uint32_t)(rx[2] << 8 | rx[3]);
}

int32_t set_sdi_3g_levelB(int32_t video_format_code)
{
    std::lock_guard<std::mutex> lk(g_sdi_mutex);
    sdi_spi_init();
    // Format 19 finds the first row, so registers 10 and 12 both get 0x4B8A. A format without a
    // row leaves the registers and g_sdi_level_b as they were.
    if (const level_b_row *r = find_row(kLevelB, video_format_code)) {
        const uint16_t regs[][2] = {{0, 0x0000}, {10, r->reg10}, {11, 0x0100}, {12, r->reg12}, {13, 0x4100}};
        for (const auto &w : regs)
            sdi_write_register(w[0], w[1]);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s level b\n", r->name);
        g_sdi_level_b = 1;
    }
    sdi_spi_close();
    return 0;
}

int32_t set_sdi_levelA(int32_t video_format_code)
{
    std::lock_guard<std::mutex> lk(g_sdi_mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "this format is %d\n", video_format_code);
    sdi_spi_init();
    if (const level_a_row *r = find_row(kLevelA, video_format_code)) {
        // Register 0 gets 0x0200 here and 0x0000 for level B, so switching mappings rewrites it
        // each time. Registers 12 and 13 are not touched on this path.
        sdi_write_register(0, 0x0200);
        sdi_write_register(10, r->reg10);
        sdi_write_register(11, 0x0100);
        g_sdi_level_b = 0;
        // These three codes are the first row of kLevelA. The reads serve the log alone and must
        // stay ahead of sdi_spi_close, as they need the open device.
        if (video_format_code == 0 || video_format_code == 19 || video_format_code == 27) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is %d\n", video_format_code);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "0x0 read is %#x\n", sdi_read_register(0));
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "0xa read is %#x\n", sdi_read_register(10));
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "0xb read is %#x\n", sdi_read_register(11));
        }
    }
    sdi_spi_close();
    return 0;
}

int32_t get_sdi_3g_levelB(void)
{
    return g_sdi_level_b;
}
