/*
 * Lifts the soft open-file limit to the hard limit when it is below it; returns -1 when the limit
 * is unreadable or unlimited, else the limit now in force.
 */
#include "OpenFileLimit.h"

#include <sys/resource.h>

namespace kvx {

long raiseOpenFileLimit()
{
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return -1;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? -1L : long(rl.rlim_cur);
}

} // namespace kvx
