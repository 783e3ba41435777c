// zindrel's main sequence, callable from tests; its result is the exit status.
#pragma once

// Exit statuses, one per kind of failure. A run ends with the status of its first failure,
// after the message that names it.
enum zindrel_exit_status {
    ZINDREL_EXIT_OK = 0,          // the clip was transcoded whole (also after the usage text)
    ZINDREL_EXIT_FAILED = 1,      // a driver request or the memory set-up failed
    ZINDREL_EXIT_USAGE = 2,       // an option was refused or a required setting is missing
    ZINDREL_EXIT_INPUT = 3,       // the input file cannot be opened or read
    ZINDREL_EXIT_NOT_STREAM = 4,  // no parameter sets of the given codec at the file's start
    ZINDREL_EXIT_UNDECODABLE = 5, // the decoder could not decode the clip's pictures
    ZINDREL_EXIT_TOO_LONG = 6,    // more access units than the decoder takes
    ZINDREL_EXIT_BUFFER = 7,      // the picture buffer cannot hold the clip's pictures
    ZINDREL_EXIT_STREAM_SIZE = 8, // an output stream is larger than the clip
    ZINDREL_EXIT_TRUNCATED = 9,   // the file ends inside an access unit: the output lacks its picture
};

int zindrel_main(int argc, char **argv);

// The status the run ends with: the first one set since the state was reset wins.
void zindrel_set_status(int status);
int zindrel_status();

// The exit-status table of the usage text.
void print_exit_statuses();
