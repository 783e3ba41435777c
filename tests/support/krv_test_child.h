// A test body run in a child process of its own: for code that starts threads running until
// the process ends (the media start and its service threads). Those threads end with the
// child, so they never outlive the test nor meet the fixture's tear-down. The parent must have
// no threads of its own when it calls this.
#pragma once
#include <gtest/gtest.h>

#include <functional>

// Runs body in a forked child and waits for the child's end. The body's failures are printed
// by the child as usual; the result fails when the body failed or the child did not end
// normally.
::testing::AssertionResult krv_run_in_child(const std::function<void()> &body);
