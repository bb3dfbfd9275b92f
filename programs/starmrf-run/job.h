// One run of starmrf-run: its command line, reading the model, writing the
// results, in one process or on rank 0.
#pragma once

#include "model.h"

#include <string>

struct Job {
    std::string model, out, evidence;
    RunOptions o;
    int matVersion = 0;  // 0: as the input (7 or 73)
    bool partitionByRanges = false;  // -v7.3 under mpirun: the ranges of node numbers, not PT-Scotch
};

extern const char* const kUsage;

// false with *why set for a command line that cannot be served.
bool parseArgs(int argc, char** argv, Job* job, std::string* why);

struct Input {
    Model model;
    bool uai = false;
    bool v73 = false;
    std::string name;  // the model file as named in messages
};

// Throws InputError.
Input readInput(const Job& job);

// Every output file whole, or none of them; throws InputError on failure.
void writeOutputs(const Job& job, const Input& in, const Results& r);

// The closing line under --verbose.
void printClosing(const Results& r);

// The process's peak resident memory so far (getrusage), in MB.
double peakMegabytes();
