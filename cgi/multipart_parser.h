// Streaming multipart/form-data parser of the upload plugin: reads the body byte by byte
// from a stream and hands part headers, data bytes and part ends to callbacks.
#pragma once
#include <cstddef>
#include <cstdio>

#include "stack.h"

// The upload plugin's record; the parser writes only read_index (body bytes consumed).
struct form_data {
    size_t read_index;
    void *user; // the plugin's own state
};

enum state {
    s_uninitialized = 1,
    s_start,
    s_start_boundary,
    s_header_field_start,
    s_header_field,
    s_headers_almost_done,
    s_header_value_start,
    s_header_value,
    s_header_value_almost_done,
    s_part_data_start,
    s_part_data,
    s_part_data_almost_boundary,
    s_part_data_boundary,
    s_part_data_almost_end,
    s_part_data_end,
    s_part_data_final_hyphen,
    s_end
};

struct multipart_parser_settings {
    void (*on_push_value)(form_data *, STACK *data, int byte);
    void (*parse_header_value)(form_data *, STACK *headers);
    void (*parse_data_value)(form_data *, STACK *data);
};

struct multipart_parser {
    void *data;
    size_t index;
    size_t boundary_length;
    unsigned char state;
    const multipart_parser_settings *settings;
    char *lookbehind;
    char multipart_boundary[1];
};

// `boundary` is the delimiter exactly as it opens the body ("--" and the boundary parameter).
multipart_parser *multipart_parser_init(const char *boundary, const multipart_parser_settings *settings);
// Reads `fp` to its end (or to a syntax error); `len` is not consulted. Returns 0 when the
// input ended, -1 on a syntax error (read_index is then left as it was).
int multipart_parser_execute(FILE *fp, multipart_parser *p, size_t len, STACK *stack_header, STACK *stack_data,
                             form_data *form);
void multipart_parser_free(multipart_parser *p);
