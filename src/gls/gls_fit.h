// GLS estimator and its model-error variance.
#pragma once

// Refits the current model for the trial model-error variance and leaves the
// fit in the records; returns (N - p) / weighted_ssr - 1.
float wls(float gamma2_trial);

// Root search for the model-error variance, from 2 * mean_sd_squared and 0;
// leaves it in YY2.gamma2, the last evaluation of fn being at that value.
void secant(float (*fn)(float));
