/*
 * Forks the running test process, lets the child judge the body by the test parts recorded while
 * it ran, and turns the child's exit status into an assertion result in the parent.
 */
#include "krv_test_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

::testing::AssertionResult krv_run_in_child(const std::function<void()> &body)
{
    // Nothing buffered is written twice, by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork: " << strerror(errno);
    if (pid == 0) {
        const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        // The fork copies the parts recorded so far, so the scan starts after them: with 2 earlier
        // parts only indexes 2 and up count, and an earlier failure is not charged to the body.
        int before = result->total_part_count();
        body();
        int failed = 0;
        for (int i = before; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).failed())
                failed = 1;
        fflush(nullptr);
        // Leaves at once: no tear-down, no exit handlers, and the threads end here.
        _exit(failed);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait, which is then repeated so that the child is still
        // reaped.
        if (errno != EINTR)
            return ::testing::AssertionFailure() << "waitpid: " << strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return ::testing::AssertionSuccess();
    if (WIFEXITED(status))
        return ::testing::AssertionFailure() << "the child ended with status " << WEXITSTATUS(status);
    return ::testing::AssertionFailure() << "the child ended by signal " << WTERMSIG(status);
}
