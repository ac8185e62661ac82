#pragma once
// How busy the machine and this process are, for the benchmarks to print beside their
// figures: processor time taken, and the load average.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace tamsel {

// Processor time, user and system, of `who` (RUSAGE_SELF or RUSAGE_CHILDREN) in seconds.
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace tamsel
