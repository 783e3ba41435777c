/*
 * Speaks a request and answer protocol over a Unix stream socket and builds USB control transfers
 * on it. Requests go through call(), which sends one frame and waits for its answer; control()
 * adds the setup packet, and the descriptor and configuration requests build on control(). The
 * methods share the socket and the capture file without a lock, so an object serves one thread at
 * a time. open() must succeed first, or requests come back as REFUSED.
 */
#include "ugadget_hostclient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// send() may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// an error return where SIGPIPE would end the process.
bool write_all(int fd, const uint8_t *p, size_t n)
{
    while (n) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= r;
    }
    return true;
}

bool read_all(int fd, uint8_t *p, size_t n)
{
    while (n) {
        // End of stream (0) and an error, which includes the receive time-out set in open(), both
        // end the read as a failure.
        ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= r;
    }
    return true;
}

// Appends the value in the machine's byte order. Callers name the type explicitly because it fixes
// the width in the frame: a plain literal would go out as an int.
template <typename T> void put(std::vector<uint8_t> &v, T x)
{
    const auto *b = reinterpret_cast<const uint8_t *>(&x);
    v.insert(v.end(), b, b + sizeof x);
}

} // namespace

ugadget_host_client::~ugadget_host_client() { close(); }

bool ugadget_host_client::open(const std::string &socket_path, const std::string &pcap_path)
{
    close();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the array is already too
    // long.
    if (fd_ < 0 || socket_path.size() >= sizeof a.sun_path) {
        close();
        return false;
    }
    memcpy(a.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // A server that stops answering makes a read fail after 10 s, and the request comes back as
    // REFUSED.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close();
        return false;
    }
    if (!pcap_path.empty()) {
        pcap_ = fopen(pcap_path.c_str(), "wb");
        if (!pcap_) {
            close();
            return false;
        }
        std::vector<uint8_t> h;
        // A capture reader learns the byte order of the file from how this magic number is stored.
        put<uint32_t>(h, 0xA1B2C3D4);
        put<uint16_t>(h, 2);
        put<uint16_t>(h, 4);
        put<int32_t>(h, 0);
        put<uint32_t>(h, 0);
        put<uint32_t>(h, 65535);
        put<uint32_t>(h, 220); // USB packets with the Linux usbmon header, mmapped form
        fwrite(h.data(), 1, h.size(), pcap_);
    }
    return true;
}

// May be called repeatedly: the fields return to their unopened values, which open() and the
// destructor rely on.
void ugadget_host_client::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (pcap_)
        fclose(pcap_);
    pcap_ = nullptr;
}

// A frame is one operation byte, a 4-byte length and the payload, so connect() sends 1 + 4 + 4 = 9
// bytes. The answer has the same shape with the status in the first byte. The status stays REFUSED
// until the whole answer is in.
ugadget_host_client::answer ugadget_host_client::call(char op, const std::vector<uint8_t> &payload)
{
    answer a;
    if (fd_ < 0)
        return a;
    std::vector<uint8_t> msg = {(uint8_t)op};
    put<uint32_t>(msg, (uint32_t)payload.size());
    msg.insert(msg.end(), payload.begin(), payload.end());
    uint8_t h[5];
    if (!write_all(fd_, msg.data(), msg.size()) || !read_all(fd_, h, 5))
        return a;
    uint32_t len;
    memcpy(&len, h + 1, 4);
    // Bounds the allocation below: up to 1 MiB of data is accepted.
    if (len > 1 << 20)
        return a;
    a.data.resize(len);
    if (len && !read_all(fd_, a.data.data(), len))
        return answer{};
    a.status = h[0];
    return a;
}

// Writes one capture record: a 64-byte usbmon header, then the data. The caller must have checked
// that pcap_ is open.
void ugadget_host_client::record(char kind, uint8_t ep, const uint8_t *setup,
                                 const std::vector<uint8_t> &data, uint32_t length,
                                 int32_t status)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::vector<uint8_t> r;
    put<uint64_t>(r, urb_);
    put<uint8_t>(r, (uint8_t)kind);
    put<uint8_t>(r, 2); // control transfer
    put<uint8_t>(r, ep);
    put<uint8_t>(r, 1); // device
    put<uint16_t>(r, 1); // bus
    put<int8_t>(r, setup ? 0 : '-');
    // A flag of 0 says data follow. Otherwise '<' marks an IN submission, whose data come with the
    // completion, and '>' the remaining cases.
    put<int8_t>(r, !data.empty() ? 0 : (ep & 0x80) && kind == 'S' ? '<' : '>');
    put<int64_t>(r, tv.tv_sec);
    put<int32_t>(r, (int32_t)tv.tv_usec);
    put<int32_t>(r, status);
    put<uint32_t>(r, length);
    put<uint32_t>(r, (uint32_t)data.size());
    uint8_t s[8] = {};
    if (setup)
        memcpy(s, setup, 8);
    r.insert(r.end(), s, s + 8);
    for (int i = 0; i < 4; i++)
        put<uint32_t>(r, 0); // interval, start frame, transfer flags, iso descriptors
    r.insert(r.end(), data.begin(), data.end());
    std::vector<uint8_t> rec;
    put<uint32_t>(rec, (uint32_t)tv.tv_sec);
    put<uint32_t>(rec, (uint32_t)tv.tv_usec);
    // Stored length and original length are equal, as nothing is cut off.
    put<uint32_t>(rec, (uint32_t)r.size());
    put<uint32_t>(rec, (uint32_t)r.size());
    rec.insert(rec.end(), r.begin(), r.end());
    fwrite(rec.data(), 1, rec.size(), pcap_);
}

bool ugadget_host_client::connect(uint32_t speed)
{
    std::vector<uint8_t> p;
    put<uint32_t>(p, speed);
    return call('C', p).status == OK;
}

bool ugadget_host_client::disconnect() { return call('D', {}).status == OK; }

ugadget_host_client::answer ugadget_host_client::control(uint8_t request_type, uint8_t request,
                                                         uint16_t value, uint16_t index,
                                                         uint16_t length,
                                                         const std::vector<uint8_t> &out)
{
    std::vector<uint8_t> p = {request_type, request};
    put<uint16_t>(p, value);
    put<uint16_t>(p, index);
    put<uint16_t>(p, length);
    // Copied before the OUT data are appended, since the capture wants the 8 setup bytes alone.
    const std::vector<uint8_t> setup(p.begin(), p.end());
    if (!(request_type & 0x80))
        p.insert(p.end(), out.begin(), out.end());
    answer a = call('X', p);
    if (pcap_ && a.status != REFUSED) {
        const bool in = request_type & 0x80;
        const uint8_t ep = in ? 0x80 : 0x00;
        // Submission and completion carry the same number, by which a reader pairs them; the step
        // keeps transfers apart.
        urb_ += 0x40;
        // usbmon gives Linux error numbers: -115 (EINPROGRESS) for a submission, -32 (EPIPE) for a
        // stall.
        record('S', ep, setup.data(), in ? std::vector<uint8_t>{} : out, length, -115);
        if (a.status == STALL)
            record('C', ep, nullptr, {}, 0, -32);
        else
            record('C', ep, nullptr, in ? a.data : std::vector<uint8_t>{},
                   in ? (uint32_t)a.data.size() : (uint32_t)out.size(), 0);
    }
    return a;
}

ugadget_host_client::answer ugadget_host_client::get_descriptor(uint8_t type, uint8_t index,
                                                                uint16_t length, uint16_t lang)
{
    // The type goes into the high byte: type 2, index 1 gives 0x0201.
    return control(0x80, 0x06, (uint16_t)(type << 8 | index), lang, length);
}

std::vector<uint8_t> ugadget_host_client::configuration_descriptor(uint8_t index)
{
    // The 9-byte header holds the total length in bytes 2 and 3, low byte first: 0x22 0x01 means
    // 290 bytes for the second request.
    answer head = get_descriptor(2, index, 9);
    if (head.status != OK || head.data.size() < 4)
        return {};
    const uint16_t total = (uint16_t)(head.data[2] | head.data[3] << 8);
    answer all = get_descriptor(2, index, total);
    return all.status == OK ? all.data : std::vector<uint8_t>{};
}

// Returns the status, where 0 is success, so it must not be tested like a bool.
int ugadget_host_client::set_configuration(uint8_t value)
{
    return control(0x00, 0x09, value, 0, 0).status;
}

int ugadget_host_client::set_interface(uint8_t interface, uint8_t alt)
{
    return control(0x01, 0x0B, alt, interface, 0).status;
}

// On false the packet is left untouched; a null pointer discards the packet.
bool ugadget_host_client::status_packet(std::vector<uint8_t> *packet)
{
    answer a = call('T', {});
    if (a.status != OK)
        return false;
    if (packet)
        *packet = a.data;
    return true;
}

std::string ugadget_host_client::serial()
{
    answer a = call('N', {});
    return a.status == OK ? std::string(a.data.begin(), a.data.end()) : std::string();
}
