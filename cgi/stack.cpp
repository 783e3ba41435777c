/*
 * Grows a byte buffer in steps of 512 and keeps a NUL behind the last byte, so the content also
 * reads as a C string. Init comes before the other calls and destroy ends the use; cleanup only
 * empties the buffer and keeps its memory for refilling.
 */
#include "stack.h"

#include <cstdlib>

int conf_stack_init(STACK *stack)
{
    stack->len = 0;
    stack->data = static_cast<char *>(calloc(1, 512));
    stack->size = stack->data ? 512 : 0;
    return stack->data ? STACK_OK : STACK_NO_MEM;
}

int conf_stack_push(STACK *stack, char byte)
{
    // One byte is reserved for the NUL, so the 512th push, at len 511, grows 512 to 1024. Testing
    // size 0 first keeps size - 1 from wrapping.
    if (stack->size == 0 || stack->len >= stack->size - 1) {
        char *p = static_cast<char *>(realloc(stack->data, stack->size + 512));
        if (p == nullptr)
            return STACK_NO_MEM;
        stack->data = p;
        stack->size += 512;
    }
    stack->data[stack->len++] = byte;
    stack->data[stack->len] = '\0';
    return STACK_OK;
}

size_t conf_stack_length(const STACK *stack) { return stack->len; }
bool conf_stack_empty(const STACK *stack) { return stack->len == 0; }

void conf_stack_cleanup(STACK *stack)
{
    stack->len = 0;
    if (stack->data)
        stack->data[0] = '\0';
}

const char *conf_stack_get_data(const STACK *stack) { return stack->len == 0 ? nullptr : stack->data; }

void conf_stack_destroy(STACK *stack)
{
    free(stack->data);
    stack->data = nullptr;
    stack->len = stack->size = 0;
}
