#include "imaging/load_guard.h"

#include <string>

#include "container/memory_streams.h"
#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "platform/xms_emulator.h"

namespace {
// Gives back what a stopped run held: its heap blocks, and the XMS blocks and
// EMS handles that its objects would have released. The heap keeps its size
// and is reset in place, which costs what the run used.
void EmptyMachine() {
  ResetHeap(TheHeap().Size());
  if (auto* xms = dynamic_cast<EmulatedXms*>(XmsService())) xms->Reset();
  if (auto* ems = dynamic_cast<EmulatedEms*>(EmsService())) ems->Reset();
  EmsPageStream::ForgetLastMapping();
}

// Sets the handler that was there before again, however the run ends. The
// program's exit procedures stay out of a guarded stop: they belong to the
// end of the process, which a guarded stop is not.
class HandlerScope {
 public:
  HandlerScope()
      : previous_(SetHaltHandler([](int code, const std::string& report) {
          throw ProgramStop{code, report};
        })) {}
  ~HandlerScope() { SetHaltHandler(std::move(previous_)); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  HaltHandler previous_;
  ExitProcsAside exitProcs_;
};
}  // namespace

int RunGuarded(const std::function<void()>& body) {
  HandlerScope scope;
  try {
    body();
  } catch (const ProgramStop& stop) {
    EmptyMachine();
    return stop.code;
  }
  return kNotStopped;
}

GuardedLoad LoadGuarded(Stream& s, int32_t at) {
  GuardedLoad load;
  LoadNotes notes;
  LoadNotes* const before = s.loadNotes;
  s.loadNotes = &notes;
  load.stopCode = RunGuarded([&] {
    s.Seek(at);
    load.object.reset(s.GetObject());
  });
  s.loadNotes = before;
  load.end = at;
  if (load.Stopped()) return load;  // GetObject did not return: there is no object
  load.end = s.TellPos();
  for (const LoadNote& note : notes) {
    const auto failure = static_cast<LoadFailure>(note.code);
    load.images.push_back({failure, note.from, note.to});
    if (failure != LoadFailure::None) load.failures.push_back(failure);
  }
  load.status = s.status;
  load.errorDetail = s.errorDetail;
  return load;
}
