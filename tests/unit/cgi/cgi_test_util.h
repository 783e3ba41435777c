// Helpers of the CGI unit tests: a capture of the camera command frames the handlers send
// (no socket is opened), and an environment set for one test.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "isocket.h"

namespace cgitest {

inline std::vector<std::string> &sent()
{
    static std::vector<std::string> frames;
    return frames;
}
inline std::vector<unsigned char> &next_reply()
{
    static std::vector<unsigned char> r;
    return r;
}

inline std::string hex(const unsigned char *p, int n)
{
    std::string s;
    char b[4];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

inline int capture(const unsigned char *cmd, int len, unsigned char *reply, int reply_size, bool wants_reply)
{
    sent().push_back(hex(cmd, len));
    if (!wants_reply || next_reply().empty())
        return -1;
    int n = static_cast<int>(next_reply().size());
    for (int i = 0; i < n && i < reply_size; i++)
        reply[i] = next_reply()[static_cast<size_t>(i)];
    return n;
}

// Captures the frames sent while it lives.
struct FrameCapture {
    FrameCapture()
    {
        sent().clear();
        next_reply().clear();
        set_net_cmd_transport(capture);
    }
    ~FrameCapture() { set_net_cmd_transport(nullptr); }
    const std::vector<std::string> &frames() const { return sent(); }
};

// Sets environment variables for one test and restores them after.
struct Env {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset_after;
    void set(const char *name, const char *value)
    {
        const char *old = getenv(name);
        if (old)
            saved.emplace_back(name, old);
        else
            unset_after.emplace_back(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env()
    {
        for (auto &p : saved)
            setenv(p.first.c_str(), p.second.c_str(), 1);
        for (auto &n : unset_after)
            unsetenv(n.c_str());
    }
};

} // namespace cgitest
