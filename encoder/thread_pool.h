// A small pool of worker threads owned by one encoding run.
//
// A task is a function pointer with a context and an argument. It goes into
// the queue of its priority; workers take the most urgent task queued, and
// of one priority the task of the lowest order (such as the frame it is
// for), tasks of one order in the order they came. A thread that finds nothing
// to do spins for a moment before it sleeps: waking a sleeping thread can
// take milliseconds on a virtual machine, longer than the gap between two
// frames' work.
// Every task is counted in a TaskGroup, and wait() returns once every task of
// that group has finished, so a run can wait for one frame's candidates while
// slower background work goes on.
//
// A pool without workers (started with fewer than two threads, or when the
// system gave none) runs each task on the caller inside submit(), so the
// order of work is the order of submission. A full queue also runs the task
// on the caller. Tasks must not throw.
//
// Thread safety: submit() may be called from any thread, also from a running
// task (to queue the work that follows it); wait() from any thread that is
// not a worker of the same pool. Nothing here allocates after start().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/block.h"

namespace kinetrim {

struct TaskGroup {
    std::atomic<std::size_t> unfinished{0};  // changed under the pool's mutex
};

using TaskFunction = void (*)(void* context, std::uint32_t arg) noexcept;

struct Task {
    TaskFunction run = nullptr;
    void* context = nullptr;
    std::uint32_t arg = 0;
    TaskGroup* group = nullptr;
    std::uint64_t order = 0;
    std::uint64_t sequence = 0;  // when it came, among the tasks of its queue
};

// Ahead: work for a later frame, taken when the current frame's work is all
// under way (also the last pass of a strongly compressed image, which the
// run will wait for before the images begun after it). Background: work
// that no frame waits for yet.
enum class TaskPriority { Urgent, Soon, Ahead, Background };

class ThreadPool {
public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();  // lets queued tasks finish, then joins the workers

    // Starts `threads` workers (none when threads < 2) with room for
    // `queue_capacity` waiting tasks of each priority. Returns 0, or 1 when the
    // queues cannot be allocated. Fewer workers than asked for, even none,
    // is not a failure: the work then runs on fewer threads.
    int start(unsigned threads, std::size_t queue_capacity) noexcept;

    unsigned workerCount() const noexcept { return static_cast<unsigned>(workers_.size()); }

    // 1 + i on worker i of this pool, 0 on every other thread: an index for
    // state that each thread keeps for itself.
    unsigned threadIndex() const noexcept;

    // Whether `group` has no unfinished task, without waiting.
    bool finished(TaskGroup& group) noexcept;

    void submit(TaskGroup& group, TaskFunction run, void* context, std::uint32_t arg,
                TaskPriority priority = TaskPriority::Urgent, std::uint64_t order = 0) noexcept;

    // Blocks until `group` has no unfinished task.
    void wait(TaskGroup& group) noexcept;

private:
    // A heap by (order, sequence).
    struct Queue {
        Array<Task> tasks;
        std::size_t size = 0;
        std::uint64_t sequence = 0;
    };

    void work(unsigned index) noexcept;
    static bool push(Queue& q, const Task& task) noexcept;
    static bool pop(Queue& q, Task& task) noexcept;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable group_done_;
    Queue queues_[4];                     // by TaskPriority
    std::atomic<std::size_t> queued_{0};  // tasks in the queues
    unsigned sleeping_ = 0;               // workers waiting for work_ready_
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};

// Runs fn(i) for every i < count on the pool's workers (on the caller when
// there are none, or when pool is null) and returns when all are done. fn
// must not throw; calls for different i may run at once.
template <class Fn>
void parallelFor(ThreadPool* pool, std::uint32_t count, const Fn& fn) noexcept {
    if (pool == nullptr || pool->workerCount() == 0) {
        for (std::uint32_t i = 0; i < count; ++i) fn(i);
        return;
    }
    TaskGroup group;
    for (std::uint32_t i = 0; i < count; ++i)
        pool->submit(
            group, [](void* body, std::uint32_t k) noexcept { (*static_cast<const Fn*>(body))(k); },
            const_cast<Fn*>(&fn), i);
    pool->wait(group);
}

}  // namespace kinetrim
