/*
 * Lifts the soft limit on open files to the hard limit, then compares the limit in force with the
 * number needed.
 */
#include "fdlimit.h"

#include <sys/resource.h>

std::string RaiseFileDescriptorLimit(long needed)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If the raise is refused, the old limit is the one checked.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= static_cast<rlim_t>(needed))
        return {};
    return "only " + std::to_string(limit.rlim_cur) + " files may be open at once (ulimit -n); at least " +
           std::to_string(needed) + " are needed";
}
