// Several inputs: one after the other in this process, or with -j N in up to
// N worker processes (each plug-in holds one output or input at a time per
// process), with one combined progress display drawn by the parent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/progress.h"

// work(index, reporter) handles input index and returns its exit status.
// weights (one per input, e.g. the file sizes) share out the progress;
// labels name the inputs when a worker dies without a word.
// Returns the highest status of all inputs.
int RunJobs(size_t count, int jobs, const std::vector<double>& weights,
            const std::vector<std::string>& labels, Reporter& reporter,
            const std::function<int(size_t, Reporter&)>& work);
