// Command texts and processes for util_common_high_function: a command text is split into
// words as a shell would split a simple command and run without a shell; processes are
// found and signalled through /proc, never through ps, grep or kill.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Splits `cmd` into words: blanks separate words, single quotes keep everything literal,
// double quotes keep blanks, a backslash makes the next character literal. A text that only
// a shell could carry out (operators ; | & < > ( ), expansions $ ` * ? [ ~ { }, comments,
// unbalanced quotes) is refused: result -1 and `bad` the offending character. 0 otherwise.
int util_cmd_split(const char *cmd, std::vector<std::string> &argv, char *bad);

// Runs a command text through krv_cmd_run; `output` captures standard output when given.
// -1 when the text is refused (logged) or the program cannot be run, else its exit status.
int util_cmd_run_text(const char *cmd, std::string *output);

// The lowest process id whose command line contains `name`; 0 when none does. In
// simulation only the device's own processes count: those started under this device root.
pid_t util_proc_find(const char *name);
// The same search, telling "none" from "cannot tell": 1 with *found set, 0 when surely no
// such process runs, -1 when the process list or a process's record could not be read (out
// of descriptors, say).
int util_proc_lookup(const char *name, pid_t *found);

// Whether this process may signal `pid`: always on the product; in simulation only one of
// the device's own processes or a program (or a script) that lies under the device root, so a
// test never hits the host.
bool util_proc_signal_allowed(pid_t pid);

// Signal number of a text as the shell's kill takes it: "9", "-9", "TERM", "-SIGTERM";
// null or empty gives SIGTERM, an unknown text -1.
int util_signal_from_text(const char *text);
