// Module util_parameter_base_function: a registry of parameter classes. A class is a settings
// file plus the list of its fields and a class function that moves field values between the
// list and the file. The module builds a working list from a caller's template, releases it,
// runs class functions and keeps a registered function and flag per class and per field. It
// knows nothing of files: the classes themselves belong to the caller.
#pragma once
#include <pthread.h>

#include <cstdint>

struct util_parameter_t;
struct util_parameter_class_t;

// A field's registered function; kept for callers, never called by the registry.
typedef int32_t (*util_parameter_base_function_t)(util_parameter_t *param, void *buf);
// A class function: moves the fields selected by `bitParam` in the direction `flag`.
typedef int32_t (*util_parameter_class_function_t)(util_parameter_class_t *pclass, void *buf);

// One field of a class.
struct util_parameter_t {
    int32_t cur;      // value a write puts into the file, or the last value read from it
    int32_t def;      // default
    int32_t min;      // declared range: descriptive only, never compared with a value
    int32_t max;
    uint64_t value64; // copied from the template, read by nothing
    char *text;       // optional text; the working list owns its copy
    const char *className;
    const char *name; // the field's key
    util_parameter_base_function_t baseFunction;
    int32_t baseFlag;
};

// One class.
struct util_parameter_class_t {
    const char *path;           // the class's settings file (a device path)
    util_parameter_t *paraList; // owned by the working list
    int32_t paraNum;
    util_parameter_class_function_t classFunction;
    int32_t classFlag;
    pthread_mutex_t lock; // taken by callers around a run, never by the registry
    uint64_t bitParam;    // changed-field mask: bit i selects paraList[i]
    uint8_t flag;         // direction of the next run: 0 write, 1 read
};

enum { UTIL_PARAMETER_WRITE = 0, UTIL_PARAMETER_READ = 1 };

struct util_parameter_class_list_t {
    util_parameter_class_t *pclass;
    int32_t num;
};

struct util_parameter_base_ops_t {
    int32_t (*Func_parameter_base_set_base_function)(util_parameter_t *param, util_parameter_base_function_t fn);
    int32_t (*Func_parameter_base_set_class_function)(util_parameter_class_t *pclass,
                                                      util_parameter_class_function_t fn);
    int32_t (*Func_parameter_base_init_list_function)(util_parameter_class_list_t *pclassList,
                                                      const util_parameter_class_t *ppc, int32_t num);
    int32_t (*Func_parameter_base_exit_list_function)(util_parameter_class_list_t *pclassList);
    int32_t (*Func_parameter_base_run_class_function)(util_parameter_class_list_t *pclassList, int32_t classIndex,
                                                      void *buf);
    int32_t (*Func_parameter_base_register_base_function)(util_parameter_class_list_t *pclassList,
                                                          int32_t classIndex, int32_t baseIndex,
                                                          util_parameter_base_function_t fn);
    int32_t (*Func_parameter_base_register_base_flag)(util_parameter_class_list_t *pclassList, int32_t classIndex,
                                                      int32_t baseIndex, int32_t *value, int32_t set);
    int32_t (*Func_parameter_base_register_class_function)(util_parameter_class_list_t *pclassList,
                                                           int32_t classIndex, util_parameter_class_function_t fn);
    int32_t (*Func_parameter_base_register_class_flag)(util_parameter_class_list_t *pclassList, int32_t classIndex,
                                                       int32_t *value, int32_t set);
};

extern const util_parameter_base_ops_t util_parameter_base_ops;
