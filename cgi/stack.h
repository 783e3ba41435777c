// Byte stack used by the multipart parser for part headers and part data.
#pragma once
#include <cstddef>

enum { STACK_OK = 0, STACK_NOT_OK = 1, STACK_NO_MEM = 2 };

struct STACK {
    size_t len;  // bytes held
    size_t size; // capacity
    char *data;  // kept NUL-terminated
};

int conf_stack_init(STACK *stack);
int conf_stack_push(STACK *stack, char byte);
size_t conf_stack_length(const STACK *stack);
bool conf_stack_empty(const STACK *stack);
void conf_stack_cleanup(STACK *stack);
const char *conf_stack_get_data(const STACK *stack);
void conf_stack_destroy(STACK *stack);
