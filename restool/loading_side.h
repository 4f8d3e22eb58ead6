// The loading side of the persistent types, as a program that loads stored
// resources registers them: the lists, the kit records, the image formats
// (80 and 81) and the device image's loader under 90. A process registers
// either this or the writing side, never both.
#pragma once
#include <vector>

#include "imaging/device_image.h"

// Registers the loading side with a type 90 loader that notes every picture
// that does not load (see TakeLoadFailures). Call once.
void RegisterLoadingSide();
// The failures of the device-image loads since the last call, in order.
std::vector<LoadFailure> TakeLoadFailures();
