#include "base/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace login_check {

namespace {

sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signal a thread took and noted, for the others to see.
std::atomic<int> noted{0};

}  // namespace

Interrupted::Interrupted(int signal_number)
    : Error(std::string("interrupted by ") + strsignal(signal_number)),
      signal_number_(signal_number) {}

InterruptsHeld::InterruptsHeld() {
  sigset_t held = held_signals();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void note_interrupt(int signal_number) { noted = signal_number; }

void throw_if_interrupted() {
  if (int number = noted.load()) throw Interrupted(number);
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return;
  sigset_t held = held_signals();
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&waiting, number) && sigismember(&held, number)) {
      // Taken off the list, so that leaving the held section does not end
      // the process before the tool has said what it undid.
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, number);
      timespec now{0, 0};
      sigtimedwait(&one, nullptr, &now);
      noted = number;
      throw Interrupted(number);
    }
  }
}

void end_by(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace login_check
