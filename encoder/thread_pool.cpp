/*
 * Keeps waiting tasks in four binary heaps, one per priority, guarded by a single mutex that also
 * covers every change to group counts and the sleeper count. A submitted task is pushed and
 * counted under that mutex, a worker pops it and runs it unlocked, then locks again to lower its
 * group's count and wake waiters. Idle workers and waiting callers spin first and then block on a
 * condition variable. start() must come before tasks are submitted from other threads, since
 * submit() reads the worker list without the lock.
 */
#include "encoder/thread_pool.h"

#include <chrono>
#include <new>
#include <system_error>

namespace kinetrim {

namespace {

// The pool and index of the worker running on this thread.
thread_local const ThreadPool* t_pool = nullptr;
thread_local unsigned t_index = 0;

// How long an idle thread keeps looking for work before it sleeps.
constexpr std::chrono::microseconds kSpin{1000};

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until done() or kSpin has passed; returns done().
template <class Done>
bool spinUntil(Done done) noexcept {
    // The clock is read once per 64 checks, and done() is asked a last time at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

}  // namespace

ThreadPool::~ThreadPool() {
    {
        // Setting the flag under the mutex keeps it from falling between a worker's last check and
        // its sleep, where the notification would be lost.
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_.store(true, std::memory_order_relaxed);
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

int ThreadPool::start(unsigned threads, std::size_t queue_capacity) noexcept {
    for (Queue& q : queues_)
        if (allocateArray(q.tasks, queue_capacity) != 0) return 1;
    if (threads < 2) return 0;
    try {
        workers_.reserve(threads);
        // Indices start at 1 because 0 stands for threads outside the pool. If a thread cannot be
        // created, those already started stay in use.
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i + 1); });
    } catch (const std::system_error&) {  // the system has no more threads to give
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

namespace {

bool before(const Task& a, const Task& b) noexcept {
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
}

}  // namespace

bool ThreadPool::push(Queue& q, const Task& task) noexcept {
    if (q.size == q.tasks.count) return false;
    std::size_t i = q.size++;
    Task t = task;
    // The sequence number breaks ties of equal order, which a heap alone would not keep in arrival
    // order.
    t.sequence = q.sequence++;
    while (i > 0) {
        // A task entering slot 4 is compared with slot 1, then slot 0, moving later tasks down
        // until its parent comes before it.
        const std::size_t parent = (i - 1) / 2;
        if (!before(t, q.tasks[parent])) break;
        q.tasks[i] = q.tasks[parent];
        i = parent;
    }
    q.tasks[i] = t;
    return true;
}

bool ThreadPool::pop(Queue& q, Task& task) noexcept {
    if (q.size == 0) return false;
    task = q.tasks[0];
    // The last leaf refills the root's gap, sinking below each earlier child. With one task left
    // the heap becomes empty and nothing is written back.
    const Task last = q.tasks[--q.size];
    std::size_t i = 0;
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= q.size) break;
        if (child + 1 < q.size && before(q.tasks[child + 1], q.tasks[child])) ++child;
        if (!before(q.tasks[child], last)) break;
        q.tasks[i] = q.tasks[child];
        i = child;
    }
    if (q.size > 0) q.tasks[i] = last;
    return true;
}

void ThreadPool::submit(TaskGroup& group, TaskFunction run, void* context, std::uint32_t arg, TaskPriority priority,
                        std::uint64_t order) noexcept {
    const Task task{run, context, arg, &group, order};
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (push(queues_[static_cast<int>(priority)], task)) {
            // Counted before the mutex is released, so no worker can finish the task and lower the
            // count first.
            group.unfinished.fetch_add(1, std::memory_order_relaxed);
            queued_.fetch_add(1, std::memory_order_release);
            const bool wake = sleeping_ > 0;
            hold.unlock();
            if (wake) work_ready_.notify_one();
            return;
        }
    }
    run(context, arg);
}

void ThreadPool::wait(TaskGroup& group) noexcept {
    auto done = [&] { return group.unfinished.load(std::memory_order_acquire) == 0; };
    if (spinUntil(done)) {
        // The last task's worker may still hold the mutex on its way out of
        // the task; taking it orders everything that task did before this.
        const std::lock_guard<std::mutex> hold(mutex_);
        return;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    group_done_.wait(hold, done);
}

unsigned ThreadPool::threadIndex() const noexcept {
    return t_pool == this ? t_index : 0;
}

bool ThreadPool::finished(TaskGroup& group) noexcept {
    // The mutex orders the finished tasks' writes before this read, so a relaxed load is enough.
    const std::lock_guard<std::mutex> hold(mutex_);
    return group.unfinished.load(std::memory_order_relaxed) == 0;
}

void ThreadPool::work(unsigned index) noexcept {
    t_pool = this;
    t_index = index;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        Task task;
        if (pop(queues_[0], task) || pop(queues_[1], task) || pop(queues_[2], task) || pop(queues_[3], task)) {
            queued_.fetch_sub(1, std::memory_order_relaxed);
            hold.unlock();
            task.run(task.context, task.arg);
            hold.lock();
            // All waiters are woken because every group shares this condition variable; each
            // checks its own count again.
            if (task.group->unfinished.fetch_sub(1, std::memory_order_release) == 1) group_done_.notify_all();
            continue;
        }
        // Reached only with all queues empty, so stopping still drains queued work.
        if (stopping_.load(std::memory_order_relaxed)) return;
        hold.unlock();
        spinUntil(
            [&] { return queued_.load(std::memory_order_acquire) != 0 || stopping_.load(std::memory_order_relaxed); });
        hold.lock();
        // Checked again under the mutex: a task submitted after this must see sleeping_ raised and
        // will notify.
        if (queued_.load(std::memory_order_relaxed) != 0 || stopping_.load(std::memory_order_relaxed)) continue;
        ++sleeping_;
        work_ready_.wait(hold);
        --sleeping_;
    }
}

}  // namespace kinetrim
