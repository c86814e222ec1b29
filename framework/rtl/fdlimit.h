// How many files the process may hold open at once.
#pragma once

#include <string>

// The toolkit's wake-up pipes, the X connection, fonts, the Open dialog's
// folder watches and the picture file itself need about this many.
constexpr long kFileDescriptorsNeeded = 64;

// Raises the soft limit on open files to the hard limit. Returns an empty
// string when the process may then open enough files, else the one line that
// says why it cannot run.
std::string RaiseFileDescriptorLimit(long needed = kFileDescriptorsNeeded);
