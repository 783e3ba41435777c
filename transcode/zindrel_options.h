// zindrel's command line: the option table, the parser that fills the run record and the
// per-stream option records, the range and resolution parsers and the usage text.
#pragma once
#include <cstdint>

// Fills g_params and the option records; 0, or -1 after printing why.
int parse_options(int argc, char **argv);
void print_usage();
// Two decimal numbers joined by `sep`: 0, or -1 after printing why.
int parse_range(const char *text, char sep, int *a, int *b);
// A name of the resolution table or WIDTHxHEIGHT: 0, or -1 after printing why (text that is
// neither, or a size that is not positive).
int parse_resolution(const char *text, uint32_t *width, uint32_t *height);
