// The writing side of the persistent types, as both programs that store
// resources register them: the shared step (lists 50, 51, 69, kit records
// 53, 54), then the BMP format object 80 and the icon maker under 90. A
// process registers either this or the loading side (imaging/device_image.h),
// never both, and each once: a second registration of a type id stops the
// program with run-time error 212.
#pragma once

void RegisterWritingSide();
