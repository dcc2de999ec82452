#pragma once
// Listing: what a host sees of a plug-in (identity, capabilities, pins,
// parameters, programs), with the strict host's checks of every text answer.
// Host thread; allocates.

#include <cstddef>
#include <string>

#include "vst/Vst2.h"

namespace mpchost {

// Answers past the VST 2.4 buffer sizes or past the pins, counted by text()
// and printInfo().
extern int gOverruns;

// A text answer of the plug-in, read with askText(); an overrun is printed
// and counted.
std::string text(AEffect* e, VstInt32 opcode, VstInt32 index, std::size_t limit, const char* what);

void printInfo(AEffect* e);

} // namespace mpchost
