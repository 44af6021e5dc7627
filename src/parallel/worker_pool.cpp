#include "parallel/worker_pool.h"

#include <exception>
#include <utility>

namespace kelvor::detail::parallel {

unsigned thread_count(int asked, std::size_t items) {
  unsigned n = asked > 0 ? static_cast<unsigned>(asked) : std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  if (items > 0 && n > items) n = static_cast<unsigned>(items);
  return n;
}

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned k = 0; k < threads; ++k) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

namespace {

// What the calling thread and the workers of one helper call share.
struct Shared {
  std::mutex m;
  std::condition_variable changed;
  std::exception_ptr error;  // the first exception of a task

  // Runs `f`, keeping its exception; then `finish` under the lock.
  template <class F, class G>
  void guarded(F&& f, G&& finish) {
    std::exception_ptr e;
    try {
      f();
    } catch (...) {
      e = std::current_exception();
    }
    // Notified under the lock: once the waiter sees the work finished it
    // returns and destroys this object, so nothing may touch it after the
    // lock is released.
    std::lock_guard<std::mutex> lock(m);
    if (e && !error) error = e;
    finish();
    changed.notify_all();
  }
};

}  // namespace

void for_each_index(WorkerPool& pool, std::size_t n, const std::function<void(std::size_t)>& task,
                    const std::function<void(std::size_t)>& tick) {
  Shared sh;
  std::size_t done = 0;
  for (std::size_t i = 0; i < n; ++i)
    pool.submit([&, i] { sh.guarded([&] { task(i); }, [&] { ++done; }); });
  std::unique_lock<std::mutex> lock(sh.m);
  while (done < n) {
    sh.changed.wait_for(lock, TICK_INTERVAL);
    if (tick) {
      const std::size_t now = done;
      lock.unlock();
      tick(now);
      lock.lock();
    }
  }
  lock.unlock();
  if (tick) tick(n);
  if (sh.error) std::rethrow_exception(sh.error);
}

void ordered_stream(WorkerPool& pool, std::size_t window, const std::function<bool(std::size_t)>& read,
                    const std::function<void(std::size_t)>& work,
                    const std::function<void(std::size_t)>& write,
                    const std::function<void(std::size_t)>& tick) {
  if (window == 0) window = 1;
  Shared sh;
  std::vector<char> finished(window, 0);
  std::vector<std::exception_ptr> failure(window);  // of the work in each slot
  std::size_t n_read = 0, n_written = 0;  // items read and written so far
  auto wait_for = [&](std::size_t slot, bool with_ticks) {
    std::unique_lock<std::mutex> lock(sh.m);
    while (!finished[slot]) {
      sh.changed.wait_for(lock, TICK_INTERVAL);
      if (with_ticks && tick) {
        lock.unlock();
        tick(n_written);
        lock.lock();
      }
    }
  };
  try {
    bool more = true;
    while (true) {
      while (more && n_read - n_written < window) {
        const std::size_t slot = n_read % window;
        if (!read(slot)) {
          more = false;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(sh.m);
          finished[slot] = 0;
          failure[slot] = nullptr;
        }
        ++n_read;
        pool.submit([&, slot] {
          std::exception_ptr e;
          try {
            work(slot);
          } catch (...) {
            e = std::current_exception();
          }
          // Under the lock, as in Shared::guarded: the stream may end and
          // destroy `sh` as soon as the lock is free.
          std::lock_guard<std::mutex> lock(sh.m);
          failure[slot] = e;
          finished[slot] = 1;
          sh.changed.notify_all();
        });
      }
      if (n_written == n_read) break;
      const std::size_t slot = n_written % window;
      wait_for(slot, true);
      {
        // A work that failed left its slot unfinished: the items before it
        // are written, nothing from it on.
        std::lock_guard<std::mutex> lock(sh.m);
        if (failure[slot]) std::rethrow_exception(failure[slot]);
      }
      write(slot);
      ++n_written;
    }
  } catch (...) {
    // The workers hold references to this frame: let them end first.
    for (std::size_t k = n_written; k < n_read; ++k) wait_for(k % window, false);
    throw;
  }
  if (tick) tick(n_written);
}

}  // namespace kelvor::detail::parallel
