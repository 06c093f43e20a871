#pragma once
// Which start of a stoppable library thread is the current one.
//
// A library thread stopped from its own callback (the application calls
// ZRCliUnInit inside a callback delivered on that very thread) cannot be
// joined by its stop: it ends by itself once the callback returns, and must
// do nothing more until then, not even beside the thread of a later start.
// So a start begins a run that its thread keeps, a stop ends the run, and
// the thread goes on only while its own run is the current one: a later
// start's run is another run.
#include <atomic>
#include <cstdint>

class ThreadRuns {
 public:
  using Run = std::uint64_t;

  // Begins a new run unless one is current; returns the current run.
  Run Start();
  // Ends the current run; false when none was current.
  bool Stop();
  // Whether `run` is still the current run (a lock-free read).
  bool IsCurrent(Run run) const { return counter_.load() == run; }
  // Whether some run is current.
  bool Running() const { return (counter_.load() & 1) != 0; }

 private:
  // Odd: the run of that number is current; even: none is. It only grows,
  // so an ended run never becomes current again.
  std::atomic<Run> counter_{0};
};
