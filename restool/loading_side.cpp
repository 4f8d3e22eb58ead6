#include "restool/loading_side.h"

#include "container/persistent.h"
#include "imaging/image_format.h"
#include "records/kit_records.h"

void RegisterLoadingSide() {
  RegisterListTypes();
  RegisterKitRecords();
  AddRegistration(RBmpFormat);
  AddRegistration(RRawImageFormat);
}

bool IconsLoad() { return false; }
