// The run under mpirun: rank 0 reads the model, splits it (partition.h) and
// hands each rank its share; every synchronous sweep exchanges the messages
// along the cut edges by nonblocking point-to-point messages and reduces the
// convergence test over all ranks; rank 0 gathers the final tables and
// writes the files.
#pragma once

#include "job.h"

// Whether this process was started by mpirun (Open MPI's environment).
bool launchedByMpirun();

// The exit status of this rank.
int runMpi(const Job& job);
