// Loads that serve the message queue, run under hooks that count the serves
// and say whether the program is ending.
#pragma once

#include <functional>

namespace serving {

// Runs the load with the queue's serving and the program's ending answered by
// the two hooks, and takes both away again, whatever the load did. True when
// the load ended with EAbort (the program was ending); other failures pass on.
bool AbortedUnder(const std::function<void()>& load, std::function<void()> serve, std::function<bool()> ending);

}  // namespace serving
