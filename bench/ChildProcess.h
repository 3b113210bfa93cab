#pragma once
// CPU time of this process and of whole child processes, for comparisons with
// command-line tools.

#include "platform/spawn/Spawn.h"

#include <ctime>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace bench_process {

// CPU seconds of this whole process so far (every thread).
inline double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of one whole process (0 when it cannot run or fails).
inline double RunProcess(const std::string& program, const std::vector<std::string>& args)
{
    const double before = ChildCpuSeconds();
    int exitCode = -1;
    platform::SpawnOptions options;
    options.wait = true;
    if (FAILED(platform::Spawn(program, args, options, &exitCode)) || exitCode != 0)
        return 0.0;
    return ChildCpuSeconds() - before;
}

// CPU and wall-clock seconds of one whole process (both 0 when it cannot run or fails).
struct ProcessTimes {
    double cpu = 0.0;
    double wall = 0.0;
};

inline ProcessTimes RunProcessTimed(const std::string& program, const std::vector<std::string>& args)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const double cpu = RunProcess(program, args);
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    if (cpu <= 0)
        return {};
    return {cpu, static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9};
}

} // namespace bench_process
