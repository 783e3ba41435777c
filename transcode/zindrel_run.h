// zindrel's main sequence, callable from tests: always returns 0 (the exit status).
#pragma once

int zindrel_main(int argc, char **argv);
