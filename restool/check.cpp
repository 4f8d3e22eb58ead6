#include "restool/check.h"

#include <map>

#include "imaging/device_image.h"
#include "container/bytes_stream.h"
#include "imaging/load_guard.h"

namespace {
const char* StatusText(int16_t status) {
  switch (status) {
    case AccessFailed: return "access failed";
    case InitFailed: return "the stream could not be set up";
    case ReadBeyondEnd: return "it reads past the end of the file";
    case CannotExpand: return "the stream cannot grow";
    case UnknownTypeOnGet: return "it holds an object of an unknown type";
    case UnregisteredTypeOnPut: return "an unregistered type";
    default: return "the stream failed";
  }
}

// Reads the object at `at` on a fresh stream over the whole file, as a
// loading program does; only the outcome is kept.
GuardedLoad ReadBack(const uint8_t* data, size_t size, int64_t at) {
  BytesStream s(data, size);
  GuardedLoad load = LoadGuarded(s, static_cast<int32_t>(at));
  load.object.reset();
  return load;
}

}  // namespace

ResourceView CheckResource(const uint8_t* data, size_t size) {
  ResourceView v = ScanResource(data, size);
  // GetObject reads from the record's position on, whatever its size, so
  // entries at one position share one reading.
  std::map<int64_t, GuardedLoad> read;
  for (const IndexEntryView& e : v.entries) {
    int64_t at = v.Absolute(e);
    if (!v.InDataArea(e) || at + 2 > static_cast<int64_t>(size)) continue;
    uint16_t id = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    if (id != 0 && id != 50 && id != 51 && id != 53 && id != 54 && id != 69 && id != 90) continue;
    auto known = read.find(at);
    if (known == read.end()) known = read.emplace(at, ReadBack(data, size, at)).first;
    const GuardedLoad& o = known->second;
    std::string what = "entry " + QuotedName(e.name) + ": GetObject fails: ";
    if (o.Stopped())
      v.findings.push_back({at, what + "it stops the program with run-time error " + std::to_string(o.stopCode), true});
    else if (o.status != Ok)
      v.findings.push_back({at, what + StatusText(o.status) + " (" + std::to_string(o.errorDetail) + ")", true});
    for (LoadFailure failure : o.failures) {
      // An icon without a format object that reads pictures cannot be read
      // at all; one that only cannot be shown under this display can.
      if (failure == LoadFailure::NoFormat)
        v.findings.push_back({at, what + "an icon's format object is missing or not an image format", true});
      else
        v.findings.push_back({at,
                              "entry " + QuotedName(e.name) + ": an icon's picture does not load under the display (" +
                                  LoadFailureText(failure) + ")",
                              false});
    }
  }
  return v;
}
