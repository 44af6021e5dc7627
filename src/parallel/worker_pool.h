// One pool of worker threads for every parallel piece of work: the batch of
// sites and the cross-validation share it.
//
// A pool owns its threads and its queue and nothing else; two pools never
// share state, so a library caller may run as many as it likes. Tasks must
// not throw past the helpers below, which catch and hand back the first
// exception on the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvor::detail::parallel {

// Threads for `asked` (<= 0: one per core) and `items` to share: never more
// threads than items, never fewer than one.
unsigned thread_count(int asked, std::size_t items);

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Runs what is queued to its end, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  void submit(std::function<void()> task);

 private:
  void run();
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// How often the helpers call their `tick` while they wait.
constexpr std::chrono::milliseconds TICK_INTERVAL{100};

// Runs task(i) for i = 0..n-1 on the pool and waits; the calling thread calls
// tick(done) about every TICK_INTERVAL and once at the end. The first
// exception of a task is rethrown here after every task has ended.
void for_each_index(WorkerPool& pool, std::size_t n, const std::function<void(std::size_t)>& task,
                    const std::function<void(std::size_t done)>& tick = {});

// A stream of items through the pool in input order, holding at most
// `window` at once (the caller's storage has `window` slots): on the calling
// thread read(slot) fills a free slot with the next item (false: there is no
// more), the workers run work(slot), and write(slot) takes the finished slots
// on the calling thread in the order they were read. tick(written) is called
// about every TICK_INTERVAL. An exception of read or write, or the first of a
// work, is rethrown once no work is running any more.
void ordered_stream(WorkerPool& pool, std::size_t window, const std::function<bool(std::size_t slot)>& read,
                    const std::function<void(std::size_t slot)>& work,
                    const std::function<void(std::size_t slot)>& write,
                    const std::function<void(std::size_t written)>& tick = {});

}  // namespace kelvor::detail::parallel
