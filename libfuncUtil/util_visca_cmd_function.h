// Module util_visca_cmd_function: a table of VISCA command patterns with names, ranks and
// handlers. A receiver fills it once, sets the handlers, and then dispatches every received
// frame to the first entry whose pattern matches (0xFF in a pattern matches any byte).
#pragma once
#include <cstdint>

struct util_visca_cmd_t;

// A handler gets the matched entry and the caller's argument; its result is dispatch's result.
typedef int32_t (*util_visca_cmd_pfun_t)(util_visca_cmd_t *pvc, intptr_t arg);

// One table entry; the caller's input array uses the same record (only the first six members
// are read from it).
struct util_visca_cmd_t {
    uint8_t *command;        // pattern bytes; in the table a private copy owned by the entry
    int32_t length;          // number of pattern bytes
    int8_t priority;         // carried and printed only
    int8_t type;             // carried and printed only
    const char *description; // not copied: must outlive the table
    const char *name;        // not copied: must outlive the table
    int32_t index;           // position after init, rank after sort; print walks this order
    util_visca_cmd_pfun_t pfun;
};

struct util_visca_cmd_list_t {
    util_visca_cmd_t *pvc; // owned entry array
    int32_t num;
};

// Flag bits of the print operation.
enum {
    UTIL_VISCA_PRINT_INFO = 1, // index, name, priority, type, length
    UTIL_VISCA_PRINT_DES = 2,  // "//name des: description"
    UTIL_VISCA_PRINT_CMD = 4,  // "name = {0x.., ...}"
    UTIL_VISCA_PRINT_PFUN = 8, // handler address or a warning when none is set
};

struct util_visca_cmd_ops_t {
    int32_t (*Func_visca_cmd_compare_function)(const util_visca_cmd_t *a, const util_visca_cmd_t *b);
    int32_t (*Func_visca_cmd_set_pfun_function)(util_visca_cmd_t *pvc, util_visca_cmd_pfun_t pfun);
    int32_t (*Func_visca_cmd_init_list_function)(util_visca_cmd_list_t *list, const util_visca_cmd_t *pvc,
                                                 int32_t max);
    int32_t (*Func_visca_cmd_exit_list_function)(util_visca_cmd_list_t *list);
    int32_t (*Func_visca_cmd_sort_list_function)(util_visca_cmd_list_t *list);
    int32_t (*Func_visca_cmd_print_list_function)(const util_visca_cmd_list_t *list, int32_t flag);
    int32_t (*Func_visca_cmd_callback_function)(util_visca_cmd_list_t *list, const uint8_t *data, int32_t len,
                                                intptr_t arg);
};

extern const util_visca_cmd_ops_t util_visca_cmd_ops;
