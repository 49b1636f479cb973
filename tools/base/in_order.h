// Work on many items at once with the results taken in the items' order:
// the verifier prints each build's line as soon as it and all before it
// are known, and the grader joins each student's row, with any number of
// threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace login_check {

// Runs work(i, worker) for every i below `count` on `jobs` threads (worker
// tells the threads apart, from 0), and gives each
// result to take(i, result) in the order of i, on the calling thread, as
// soon as it and all before it are done. take() returning false, or
// keep_going() (asked at least every few milliseconds while the caller
// waits) returning false, starts no more work; the work under way is
// waited for, and its results are not taken. Returns whether every result
// was taken.
template <class T>
bool run_in_order(
    std::size_t count, unsigned jobs, const std::function<T(std::size_t, unsigned)>& work,
    const std::function<bool(std::size_t, T&)>& take,
    const std::function<bool()>& keep_going = [] { return true; }) {
  std::vector<std::optional<T>> done(count);
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  auto worker = [&](unsigned slot) {
    for (std::size_t i; (i = next++) < count;) {
      T result = work(i, slot);
      std::lock_guard lock(mutex);
      done[i] = std::move(result);
      ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < std::min<std::size_t>(std::max(jobs, 1u), count); ++j)
    threads.emplace_back(worker, j);
  bool all = true;
  for (std::size_t i = 0; i < count && all; ++i) {
    std::unique_lock lock(mutex);
    while (!done[i] && all) {
      if (!ready.wait_for(lock, std::chrono::milliseconds(5),
                          [&] { return done[i].has_value(); })) {
        lock.unlock();
        all = keep_going();
        lock.lock();
      }
    }
    if (!all) break;
    T result = std::move(*done[i]);
    lock.unlock();
    all = take(i, result);
  }
  if (!all) next = count;  // nothing more is started
  for (std::thread& thread : threads) thread.join();
  return all;
}

}  // namespace login_check
