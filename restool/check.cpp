#include "restool/check.h"

#include <map>

#include "container/persistent.h"
#include "imaging/device_image.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "container/bytes_stream.h"
#include "restool/loading_side.h"
#include "restool/machine.h"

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

struct Outcome {
  bool stopped = false;
  int stopCode = 0;
  int16_t status = Ok;
  int16_t detail = 0;
  std::vector<LoadFailure> pictures;  // pictures that did not load
};

// Reads the object at `at` on a fresh stream over the whole file. A stop of
// the program inside the read is caught; the heap and the drivers are then
// replaced, since the stopped read's blocks are lost.
Outcome ReadBack(const uint8_t* data, size_t size, int64_t at) {
  Outcome o;
  HaltHandler previous = SetHaltHandler([](int code, const std::string& report) { throw ProgramStop{code, report}; });
  try {
    BytesStream s(data, size);
    s.Seek(static_cast<int32_t>(at));
    TakeLoadFailures();
    PersistentObject* object = s.GetObject();
    delete object;
    o.pictures = TakeLoadFailures();
    o.status = s.status;
    o.detail = s.errorDetail;
  } catch (const ProgramStop& stop) {
    o.stopped = true;
    o.stopCode = stop.code;
    ResetHeap(TheHeap().Size());
    ResetMachine();
  }
  SetHaltHandler(std::move(previous));
  return o;
}

}  // namespace

ResourceView CheckResource(const uint8_t* data, size_t size) {
  ResourceView v = ScanResource(data, size);
  // GetObject reads from the record's position on, whatever its size, so
  // entries at one position share one reading.
  std::map<int64_t, Outcome> read;
  for (const IndexEntryView& e : v.entries) {
    int64_t at = v.Absolute(e);
    if (!v.InDataArea(e) || at + 2 > static_cast<int64_t>(size)) continue;
    uint16_t id = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    if (id != 0 && id != 50 && id != 51 && id != 53 && id != 54 && id != 69 && id != 90) continue;
    auto known = read.find(at);
    if (known == read.end()) known = read.emplace(at, ReadBack(data, size, at)).first;
    const Outcome& o = known->second;
    std::string what = "entry " + QuotedName(e.name) + ": GetObject fails: ";
    if (o.stopped)
      v.findings.push_back({at, what + "it stops the program with run-time error " + std::to_string(o.stopCode), true});
    else if (o.status != Ok)
      v.findings.push_back({at, what + StatusText(o.status) + " (" + std::to_string(o.detail) + ")", true});
    for (LoadFailure failure : o.pictures) {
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
