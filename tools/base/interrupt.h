// Holding back Ctrl-C (and SIGTERM, SIGHUP) while files are being put in
// place, so that an interrupt is answered by taking back what was written
// instead of leaving half of it behind.
#pragma once

#include <signal.h>

#include "base/error.h"

namespace login_check {

// Thrown by a writer that saw an interrupt and took its work back; the tool
// says so and then ends by the same signal (see end_by()).
class Interrupted : public Error {
 public:
  explicit Interrupted(int signal_number);
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

// While one exists, SIGINT, SIGTERM and SIGHUP wait instead of ending the
// process. When it goes, one still waiting takes its usual effect.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Throws Interrupted, taking the signal off the waiting list, when one of
// the held signals is waiting, or when one was taken already (see
// note_interrupt()); does nothing otherwise. Cheap enough for a loop over
// a large file to call every megabyte, from any thread.
void throw_if_interrupted();

// Records that `signal_number` came and was taken off the waiting list by
// a thread that waits for it, so that throw_if_interrupted() in every other
// thread throws from then on: long work under way stops at its next check.
void note_interrupt(int signal_number);

// Ends the process by `signal_number` with its default action, as if the
// signal had never been held, so that a shell sees the interrupt.
[[noreturn]] void end_by(int signal_number);

}  // namespace login_check
