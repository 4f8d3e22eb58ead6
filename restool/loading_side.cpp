/*
 * Registers a type 90 loader that wraps DeviceImage::Load and, when that returns null, appends
 * LastLoadFailure to a process-wide list; TakeLoadFailures hands over the list and leaves it
 * empty.
 */
#include "restool/loading_side.h"

#include "container/persistent.h"

namespace {
std::vector<LoadFailure> g_failures;

PersistentObject* LoadNoted(Stream& s) {
  PersistentObject* image = DeviceImage::Load(s);
  if (!image) g_failures.push_back(LastLoadFailure);
  return image;
}

StreamRegistration RNotedDeviceImage{90, &typeid(DeviceImage), LoadNoted, nullptr, nullptr};
}  // namespace

void RegisterLoadingSide() { RegisterImageLoading(RNotedDeviceImage); }

std::vector<LoadFailure> TakeLoadFailures() {
  std::vector<LoadFailure> taken;
  taken.swap(g_failures);
  return taken;
}
