// Heap allocation counting for the benchmarks that report allocations per call: linking
// alloc_count.cpp into a benchmark routes every malloc, calloc and realloc of the process
// (operator new included) through a counter.
#pragma once

long bench_alloc_count();
