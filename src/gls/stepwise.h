// Model set-up per recurrence interval and backward elimination.
#pragma once

// Fills x_matrix, xt_matrix, x_site, model_label, y_vector, the pool's station
// numbers and coordinates for RUN.t_index.
void setup_interval();

// The removable variable (3 and above) with the smallest |t| below 2.0 in the
// last fit, or 0 when every one is significant. Ties keep the lower number; a t
// that is not a number is never chosen.
int variable_to_drop();

// Removes model variable r: the x_matrix columns, xt_matrix rows, x_site
// entries and labels to its right move one place left.
void drop_variable(int r);

// Fits, reports each step, drops slope or shape while |t| < 2, and reports the
// final equation.
void stepwise();
