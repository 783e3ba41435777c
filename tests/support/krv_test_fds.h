// Uses up the descriptors of the test process, for tests of what code does when none are left:
// the limit is lowered to the lowest free number plus one and every free number below it is
// taken. The descriptors are given back and the limit restored by release() or at the end.
//
// Under UndefinedBehaviorSanitizer the first check of each polymorphic type reads its vtable
// through a pipe, which fails while no descriptor is left and is reported as an invalid vptr.
// So the stream types that tests and the code under test use are checked once before the
// shortage; a test calls what it will call under the shortage once before it, too.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class KrvNoFreeDescriptors
{
public:
    KrvNoFreeDescriptors()
    {
        touch_stream_types();
        getrlimit(RLIMIT_NOFILE, &old_);
        int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (first < 0)
            return;
        rlimit low = old_;
        low.rlim_cur = (rlim_t)first + 1;
        limited_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
        fds_.push_back(first);
        for (int fd; (fd = fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fds_.push_back(fd);
    }
    ~KrvNoFreeDescriptors() { release(); }
    KrvNoFreeDescriptors(const KrvNoFreeDescriptors &) = delete;
    KrvNoFreeDescriptors &operator=(const KrvNoFreeDescriptors &) = delete;

    // True when the limit was lowered: no descriptor can be opened now.
    bool active() const { return limited_; }
    void release()
    {
        for (int fd : fds_)
            close(fd);
        fds_.clear();
        if (limited_)
            setrlimit(RLIMIT_NOFILE, &old_);
        limited_ = false;
    }

private:
    static void touch_stream_types()
    {
        std::ostringstream out;
        out << 1 << std::hex << 2;
        std::istringstream in(out.str());
        int v = 0;
        in >> v;
        std::stringstream both;
        both << out.str() << in.good();
        std::ifstream file("/dev/null");
        file.good();
        std::ofstream sink("/dev/null");
        sink << both.str();
    }

    rlimit old_{};
    std::vector<int> fds_;
    bool limited_ = false;
};
