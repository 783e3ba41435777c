/*
 * Forwards calls on four container kinds, a queue and a stack, each as linked list and as array
 * list, to function pointers reached through the global pUtilFunc. Each kind has its own handle
 * type and its own sub-table, picked by the wrapper's name. No wrapper keeps state, checks an
 * argument, takes a lock or logs, so errors show only in the value handed back. pUtilFunc and the
 * sub-table in question must be set before the first call, as both are dereferenced without a
 * test.
 */
#include "extern_libfuncUtil_interface.h"

// One pass-through per container operation, each calling its table slot unchanged.

queue_high_linkedList_t *sample_queue_high_linkedList_create(const queue_high_linkedList_t *tmpl)
{
    // Two pointers are followed before the library is entered, pUtilFunc and its queue_linkedList
    // member; a null in either one faults here. The template is passed as const, and a null
    // template goes on as it is.
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_create(tmpl);
}

bool sample_queue_high_linkedList_isEmpty(queue_high_linkedList_t *q)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_isEmpty(q);
}

// The element travels as an untyped pointer with no size beside it, so neither the compiler nor
// this wrapper can notice an element of the wrong type.
int32_t sample_queue_high_linkedList_insert(queue_high_linkedList_t *q, void *data)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_insert(q, data);
}

// Only a number comes back, not the element. A caller that still needs the element has to read it
// before this call, for example through the getNodeData wrapper.
int32_t sample_queue_high_linkedList_remove(queue_high_linkedList_t *q)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_remove(q);
}

// The number is returned raw and not turned into a bool, so it must not be tested as if it were
// one without knowing the table function's convention.
int32_t sample_queue_high_linkedList_search(queue_high_linkedList_t *q, void *key)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_search(q, key);
}

// The position is not range-checked here: a negative one or one past the end reaches the table
// function as given.
int32_t sample_queue_high_linkedList_modify(queue_high_linkedList_t *q, int32_t position, void *data)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_modify(q, position, data);
}

int32_t sample_queue_high_linkedList_clear(queue_high_linkedList_t *q)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_clear(q);
}

int32_t sample_queue_high_linkedList_display(queue_high_linkedList_t *q)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_display(q);
}

// Takes the address of the caller's handle, where clear takes the handle itself, so the table
// function can write to that variable. Other copies of the handle are out of its reach and must
// not be used after a destroy.
int32_t sample_queue_high_linkedList_destroy(queue_high_linkedList_t **pq)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_destroy(pq);
}

int32_t sample_queue_high_linkedList_getSize(queue_high_linkedList_t *q)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_getSize(q);
}

// Size and count come from separate slots and separate calls. If another thread changes the queue
// in between, the two numbers need not belong to the same state.
int32_t sample_queue_high_linkedList_getCount(queue_high_linkedList_t *q)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_getCount(q);
}

void *sample_queue_high_linkedList_getNodeData(queue_high_linkedList_t *q, int32_t position)
{
    return pUtilFunc->queue_linkedList->Func_queue_high_linkedList_getNodeData(q, position);
}

queue_high_arrayList_t *sample_queue_high_arrayList_create(const queue_high_arrayList_t *tmpl)
{
    // From here on the calls go through queue_arrayList, a pointer of its own: a filled
    // linked-list table does not make these wrappers usable.
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_create(tmpl);
}

bool sample_queue_high_arrayList_isEmpty(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_isEmpty(q);
}

// Only the array-list kinds have this query here. The answer holds just until the next change, so
// threads sharing a queue need their own lock around this test and the insert that follows.
bool sample_queue_high_arrayList_isFull(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_isFull(q);
}

// Does not ask isFull first; what happens on a full queue is decided in the table function, and
// the returned number is the only sign of it.
int32_t sample_queue_high_arrayList_insert(queue_high_arrayList_t *q, void *data)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_insert(q, data);
}

int32_t sample_queue_high_arrayList_remove(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_remove(q);
}

int32_t sample_queue_high_arrayList_search(queue_high_arrayList_t *q, void *key)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_search(q, key);
}

// The index goes on unchanged, with no conversion between a slot and a distance from the head.
int32_t sample_queue_high_arrayList_modify(queue_high_arrayList_t *q, int32_t slot, void *data)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_modify(q, slot, data);
}

int32_t sample_queue_high_arrayList_clear(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_clear(q);
}

int32_t sample_queue_high_arrayList_display(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_display(q);
}

int32_t sample_queue_high_arrayList_destroy(queue_high_arrayList_t **pq)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_destroy(pq);
}

int32_t sample_queue_high_arrayList_getSize(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_getSize(q);
}

int32_t sample_queue_high_arrayList_getCount(queue_high_arrayList_t *q)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_getCount(q);
}

// The caller casts the result back to the element type it inserted; nothing here records that
// type.
void *sample_queue_high_arrayList_getNodeData(queue_high_arrayList_t *q, int32_t slot)
{
    return pUtilFunc->queue_arrayList->Func_queue_high_arrayList_getNodeData(q, slot);
}

stack_high_linkedList_t *sample_stack_high_linkedList_create(const stack_high_linkedList_t *tmpl)
{
    // The stack wrappers mirror the queue ones but use stack_linkedList, so this member has to be
    // set as well.
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_create(tmpl);
}

bool sample_stack_high_linkedList_isEmpty(stack_high_linkedList_t *s)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_isEmpty(s);
}

int32_t sample_stack_high_linkedList_insert(stack_high_linkedList_t *s, void *data)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_insert(s, data);
}

// As with the queues, the element taken off is not handed back, only a number.
int32_t sample_stack_high_linkedList_remove(stack_high_linkedList_t *s)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_remove(s);
}

int32_t sample_stack_high_linkedList_search(stack_high_linkedList_t *s, void *key)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_search(s, key);
}

int32_t sample_stack_high_linkedList_modify(stack_high_linkedList_t *s, int32_t position, void *data)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_modify(s, position, data);
}

int32_t sample_stack_high_linkedList_clear(stack_high_linkedList_t *s)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_clear(s);
}

int32_t sample_stack_high_linkedList_display(stack_high_linkedList_t *s)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_display(s);
}

// Needs the address of the handle variable, not the handle, for the same reason as the queue's
// destroy.
int32_t sample_stack_high_linkedList_destroy(stack_high_linkedList_t **ps)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_destroy(ps);
}

int32_t sample_stack_high_linkedList_getSize(stack_high_linkedList_t *s)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_getSize(s);
}

int32_t sample_stack_high_linkedList_getCount(stack_high_linkedList_t *s)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_getCount(s);
}

void *sample_stack_high_linkedList_getNodeData(stack_high_linkedList_t *s, int32_t position)
{
    return pUtilFunc->stack_linkedList->Func_stack_high_linkedList_getNodeData(s, position);
}

stack_high_arrayList_t *sample_stack_high_arrayList_create(const stack_high_arrayList_t *tmpl)
{
    // Last of the four sub-tables; stack_arrayList must be set independently of the other three.
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_create(tmpl);
}

bool sample_stack_high_arrayList_isEmpty(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_isEmpty(s);
}

bool sample_stack_high_arrayList_isFull(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_isFull(s);
}

// A full stack is not caught before the call, so the result has to be looked at.
int32_t sample_stack_high_arrayList_insert(stack_high_arrayList_t *s, void *data)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_insert(s, data);
}

int32_t sample_stack_high_arrayList_remove(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_remove(s);
}

int32_t sample_stack_high_arrayList_search(stack_high_arrayList_t *s, void *key)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_search(s, key);
}

int32_t sample_stack_high_arrayList_modify(stack_high_arrayList_t *s, int32_t position, void *data)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_modify(s, position, data);
}

int32_t sample_stack_high_arrayList_clear(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_clear(s);
}

int32_t sample_stack_high_arrayList_display(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_display(s);
}

int32_t sample_stack_high_arrayList_destroy(stack_high_arrayList_t **ps)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_destroy(ps);
}

int32_t sample_stack_high_arrayList_getSize(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_getSize(s);
}

int32_t sample_stack_high_arrayList_getCount(stack_high_arrayList_t *s)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_getCount(s);
}

// Shares the unchecked position and untyped result of the other getNodeData wrappers.
void *sample_stack_high_arrayList_getNodeData(stack_high_arrayList_t *s, int32_t position)
{
    return pUtilFunc->stack_arrayList->Func_stack_high_arrayList_getNodeData(s, position);
}
