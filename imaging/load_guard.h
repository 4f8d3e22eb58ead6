// Guarded runs and loads. Code that may stop the program (a run-time error
// while a damaged record is read, a heap too small for what a record asks)
// runs with the stop caught, so that the stop is an answer rather than the
// end of the process. After a stop the heap is reset in place and the
// emulated XMS and EMS drivers, where they are installed, are emptied: what
// the stopped run held is gone, and the next run starts on an empty machine.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "container/stream.h"
#include "imaging/device_image.h"

constexpr int kNotStopped = -1;

// Runs `body` under a stop handler that ends the body, not the process, and
// sets the handler that was there before again on return. A stop inside
// runs none of the exit procedures installed before the run (they are the
// process's, for its end). Gives the stop's
// exit code (a run-time error number, 255, ...), or kNotStopped when `body`
// returned.
int RunGuarded(const std::function<void()>& body);

// What a guarded load gives: the object, or why there is none.
struct GuardedLoad {
  std::unique_ptr<PersistentObject> object;  // nullptr when the load built nothing
  // Why device images inside the record did not load, in the order of the
  // loads; empty after a stop.
  std::vector<LoadFailure> failures;
  // Every device image that the load read, in order: its outcome, where its
  // record began and where the load left the stream; empty after a stop.
  struct Image {
    LoadFailure failure = LoadFailure::None;
    int32_t from = 0;
    int32_t to = 0;
  };
  std::vector<Image> images;
  // Where the stream stood after the load (after a stop: `at`).
  int32_t end = 0;
  int stopCode = kNotStopped;
  // The stream's status and detail after a load that did not stop.
  int16_t status = Ok;
  int16_t errorDetail = 0;

  bool Stopped() const { return stopCode != kNotStopped; }
};

// Reads the object at position `at` of `s` with GetObject, as a loading
// program does, under RunGuarded, and notes why device images did not load.
// `s` must not keep its bytes in the program's heap or in the drivers (a
// stream over the caller's memory, or a file), since a stop gives all of
// that back.
GuardedLoad LoadGuarded(Stream& s, int32_t at);
