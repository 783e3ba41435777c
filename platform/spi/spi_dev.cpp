/*
 * Gives access to an SPI device, or in simulation to a model of a chip with 16-bit registers
 * behind it. An open registers the descriptor in g_sim_devs, and later requests and the close are
 * accepted only for descriptors found there. Settings live per descriptor in memory, but the
 * registers live in a file shared by all of them, read and rewritten by the transfers. One mutex
 * guards both, and the actions are logged as they happen.
 */
#include "spi_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

namespace {

// The settings a newly opened descriptor reports until a request changes them.
struct sim_spi_dev {
    uint8_t mode = 0;
    uint8_t bits = 8;
    uint32_t speed = 500000;
};

std::mutex g_sim_mutex;
std::map<int, sim_spi_dev> g_sim_devs; // open simulated descriptors

void sim_event(const std::string &what)
{
    std::string file = krv_sim_file("spi.log");
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char stamp[32];
    // Nanoseconds are cut to microseconds: 5000000 ns prints as .005000.
    snprintf(stamp, sizeof stamp, "%ld.%06ld ", (long)ts.tv_sec, ts.tv_nsec / 1000);
    std::string line = stamp + what + "\n";
    // Append mode and a single write keep each line in one piece at the end of the log.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// True when the knob names this request as the failing one.
bool sim_request_fails(const char *name)
{
    // Only the first word of the file counts, and it stays in force until the test changes it.
    // errno is set here, so the caller just returns -1.
    std::ifstream f(krv_sim_file("spi.fail_request"));
    std::string want;
    if (!(f >> want) || want != name)
        return false;
    sim_event(std::string(name) + " failed");
    errno = EIO;
    return true;
}

std::map<uint16_t, uint16_t> sim_load_registers()
{
    std::map<uint16_t, uint16_t> regs;
    FILE *f = fopen(krv_sim_file("spi_regs").c_str(), "r");
    if (!f)
        return regs;
    unsigned a = 0, v = 0;
    // Stops at the first entry that is not two hexadecimal numbers and keeps those before it.
    // Addresses are cut to the 15 bits a frame can carry; of duplicates the last wins.
    while (fscanf(f, "%x %x", &a, &v) == 2)
        regs[(uint16_t)(a & 0x7FFF)] = (uint16_t)v;
    fclose(f);
    return regs;
}

void sim_save_registers(const std::map<uint16_t, uint16_t> &regs)
{
    std::string file = krv_sim_file("spi_regs");
    std::string tmp = file + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    for (const auto &[a, v] : regs)
        fprintf(f, "0x%04x 0x%04x\n", a, v);
    fclose(f);
    // Renaming the finished copy over the old file means a reader sees the old set or the new one,
    // not half of it.
    rename(tmp.c_str(), file.c_str());
}

std::string hex_bytes(const uint8_t *b, size_t n)
{
    std::string s;
    char h[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(h, sizeof h, i ? " %02x" : "%02x", b[i]);
        s += h;
    }
    return s;
}

// One transfer on the serializer: every 4-byte frame is a register write or read.
int sim_transfer(const spi_ioc_transfer *t)
{
    // The transmit buffer is required and the receive buffer optional.
    if (!t->tx_buf || t->len == 0 || t->len % 4 != 0) {
        errno = EINVAL;
        return -1;
    }
    const uint8_t *tx = reinterpret_cast<const uint8_t *>((uintptr_t)t->tx_buf);
    uint8_t *rx = reinterpret_cast<uint8_t *>((uintptr_t)t->rx_buf);
    // Loaded afresh for each transfer, so values a test put into the file are seen.
    std::map<uint16_t, uint16_t> regs = sim_load_registers();
    bool written = false;
    for (uint32_t off = 0; off < t->len; off += 4) {
        const uint8_t *f = tx + off;
        // The top bit of the first byte marks a read and the other 15 bits are the address: 81 02
        // 00 00 reads register 0x0102.
        uint16_t addr = (uint16_t)(((f[0] & 0x7F) << 8) | f[1]);
        uint8_t in[4] = {0, 0, 0, 0};
        if (f[0] & 0x80) {
            auto it = regs.find(addr);
            // A register never set reads as 0. One written by an earlier frame of the same
            // transfer already gives its new value.
            uint16_t v = it == regs.end() ? 0 : it->second;
            // The value comes back high byte first in the last two bytes, where a write frame
            // carries its data.
            in[2] = (uint8_t)(v >> 8);
            in[3] = (uint8_t)v;
        } else {
            regs[addr] = (uint16_t)((f[2] << 8) | f[3]);
            written = true;
        }
        if (rx)
            memcpy(rx + off, in, 4);
        sim_event("tx " + hex_bytes(f, 4) + " rx " + hex_bytes(in, 4));
    }
    // Saved once after the last frame, and not at all when the transfer only read.
    if (written)
        sim_save_registers(regs);
    return (int)t->len;
}

// The device node of the simulation must be a regular file under the device root, so a
// test can never reach a real SPI bus.
int sim_open(const char *path, int flags)
{
    int fd = sim_node_open(path, (flags & O_ACCMODE));
    if (fd < 0)
        return -1;
    // Taken before the descriptor is returned, so it is registered by the time the caller can use
    // it.
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    g_sim_devs[fd] = sim_spi_dev{};
    sim_event("open");
    return fd;
}

int sim_ioctl(int fd, unsigned long request, void *arg)
{
    // Held for the whole request, so loading, changing and saving the registers cannot interleave
    // with another transfer.
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    auto it = g_sim_devs.find(fd);
    if (it == g_sim_devs.end()) {
        errno = EBADF;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    sim_spi_dev &d = it->second;
    switch (request) {
    case SPI_IOC_WR_MODE:
        if (sim_request_fails("SPI_IOC_WR_MODE"))
            return -1;
        d.mode = *(uint8_t *)arg;
        sim_event("mode=" + std::to_string(d.mode));
        return 0;
    case SPI_IOC_RD_MODE:
        *(uint8_t *)arg = d.mode;
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD:
        if (sim_request_fails("SPI_IOC_WR_BITS_PER_WORD"))
            return -1;
        d.bits = *(uint8_t *)arg;
        sim_event("bits=" + std::to_string(d.bits));
        return 0;
    case SPI_IOC_RD_BITS_PER_WORD:
        if (sim_request_fails("SPI_IOC_RD_BITS_PER_WORD"))
            return -1;
        *(uint8_t *)arg = d.bits;
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        if (sim_request_fails("SPI_IOC_WR_MAX_SPEED_HZ"))
            return -1;
        d.speed = *(uint32_t *)arg;
        sim_event("speed=" + std::to_string(d.speed));
        return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        if (sim_request_fails("SPI_IOC_RD_MAX_SPEED_HZ"))
            return -1;
        *(uint32_t *)arg = d.speed;
        return 0;
    // Only messages of a single transfer are known; longer ones end in ENOTTY.
    case SPI_IOC_MESSAGE(1):
        if (sim_request_fails("SPI_IOC_MESSAGE"))
            return -1;
        return sim_transfer((const spi_ioc_transfer *)arg);
    default:
        errno = ENOTTY;
        return -1;
    }
}

int sim_close(int fd)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    // An unknown descriptor is refused before the real close, so one that belongs to something
    // else is not closed by mistake.
    if (g_sim_devs.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    sim_event("close");
    return close(fd);
}

} // namespace

int spi_dev_open(const char *path, int flags)
{
    if (krv_simulation())
        return sim_open(path, flags);
    return open(path, flags | O_CLOEXEC);
}

int spi_dev_ioctl(int fd, unsigned long request, void *arg)
{
    if (krv_simulation())
        return sim_ioctl(fd, request, arg);
    return ioctl(fd, request, arg);
}

int spi_dev_close(int fd)
{
    if (krv_simulation())
        return sim_close(fd);
    return close(fd);
}

std::map<uint16_t, uint16_t> spi_sim_registers(void)
{
    // sim_load_registers does not lock by itself, so the mutex is taken here to keep transfers out
    // during the read.
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    return sim_load_registers();
}
