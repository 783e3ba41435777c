// The shell pipelines of the recorder ("cmd | grep text") as one program run with its output
// captured and filtered here, so no shell ever parses a command line.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Runs argv and keeps the output lines that contain `grep` (all lines when null), each with
// its newline, at most `max_bytes` bytes in all. 0 when the program ran (whatever its exit
// status; `status` receives it when given), -1 when it could not be run.
int record_pipe(const std::vector<std::string> &argv, const char *grep, std::string *out, size_t max_bytes = 256,
                int *status = nullptr);

// The first line of a text without its newline.
std::string record_first_line(const std::string &text);
