// The 63 Layer I/II scale factors 2^(1 - i/3), as printed by the standard,
// plus a 64th entry 1e-20 that stands for "no scale".
#pragma once

extern const double scale_factor_table[64];
