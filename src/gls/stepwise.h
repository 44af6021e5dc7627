// Model set-up per recurrence interval and backward elimination.
#pragma once

// Fills x_matrix, xt_matrix, x_site, model_label, y_vector, the pool's station
// numbers and coordinates for RUN.t_index.
void setup_interval();

// Fits, reports each step, drops slope or shape while |t| < 2, and reports the
// final equation.
void stepwise();
