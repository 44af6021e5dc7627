// Run driver: one estimation from the dialogue to the end of the process.
#pragma once

// Runs the stages in their fixed order; returns the exit status of a normal end.
int run_kelvor();
