// Uses up the descriptors of the test process, for tests of what code does when none are left:
// the limit is lowered to the lowest free number plus one and every free number below it is
// taken. The descriptors are given back and the limit restored by release() or at the end.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class KrvNoFreeDescriptors
{
public:
    KrvNoFreeDescriptors()
    {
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
    rlimit old_{};
    std::vector<int> fds_;
    bool limited_ = false;
};
