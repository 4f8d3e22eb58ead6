/*
 * Registers the shared persistent types first, then the BMP format and the icon maker.
 */
#include "makers/writing_side.h"

#include "container/persistent.h"
#include "imaging/image_format.h"
#include "makers/icons.h"
#include "records/kit_records.h"

void RegisterWritingSide() {
  RegisterSharedTypes();
  AddRegistration(RBmpFormat);
  AddRegistration(RIconSource);
}
