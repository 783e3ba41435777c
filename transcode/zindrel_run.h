// zindrel's main sequence, callable from tests; its result is the exit status: 1 when the
// decoder could not decode the clip, 0 otherwise (other failures are only printed).
#pragma once

int zindrel_main(int argc, char **argv);
