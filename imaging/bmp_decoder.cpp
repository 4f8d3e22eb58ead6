#include "imaging/device_image.h"
#include "imaging/image_format.h"

void BmpFormat::ReadImage(DeviceImage*) {}
