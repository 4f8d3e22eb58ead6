// The loading side of the persistent types, as a program that loads stored
// resources registers them: the lists, the kit records, the image formats
// (80 and 81) and the stored icon's loader under 90. A process registers
// either this or the writing side, never both.
#pragma once

void RegisterLoadingSide();
// True when type 90 records are read back as pictures in this program.
bool IconsLoad();
