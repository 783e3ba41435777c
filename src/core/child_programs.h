// The programs camcored starts end with it: marked at start, ended at stop, and those an
// earlier run left (a run killed outright) ended at the next start.
#pragma once

// Marks this process's environment, which every program it starts inherits. Called first
// thing at start, before any thread runs.
void child_programs_mark(void);

// Ends the marked programs of this device root still running (SIGTERM, then SIGKILL for one
// that stays): with earlier_only, only those of runs that have ended; else every one, this
// run's too. The number of programs ended.
int child_programs_end(bool earlier_only);
