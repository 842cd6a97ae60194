/* batch_jobs — what the batch programs (ambulo-eval, ambulo-train) share:
 * a count read from the command line, the default number of jobs, and work
 * spread over threads.
 */
#ifndef AMBULO_BATCH_JOBS_H
#define AMBULO_BATCH_JOBS_H

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

/* true with *out set when s is a whole decimal number in lo..hi; false,
 * *out untouched, otherwise. */
bool parse_count(const char *s, int lo, int hi, int *out);

/* The cores online, at least 1: the jobs when none are asked for. */
int cores_online();

/* Runs work(i) for i in 0..n-1 on `jobs` threads (the caller's among them),
 * each taking the next index as it is free. */
template <typename Work>
void in_parallel(size_t n, int jobs, Work work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < n;) work(i);
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs && (size_t)t < n; t++) threads.emplace_back(worker);
  worker();
  for (std::thread &t : threads) t.join();
}

#endif
