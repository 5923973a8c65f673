#include "encoder/thread_pool.h"

#include <new>
#include <system_error>

namespace kinetrim {

namespace {

// The pool and index of the worker running on this thread.
thread_local const ThreadPool* t_pool = nullptr;
thread_local unsigned t_index = 0;

}  // namespace

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

int ThreadPool::start(unsigned threads, std::size_t queue_capacity) noexcept {
    if (allocateArray(urgent_.tasks, queue_capacity) != 0 || allocateArray(background_.tasks, queue_capacity) != 0)
        return 1;
    if (threads < 2) return 0;
    try {
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i + 1); });
    } catch (const std::system_error&) {  // the system has no more threads to give
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

bool ThreadPool::push(Queue& q, const Task& task) noexcept {
    if (q.size == q.tasks.count) return false;
    q.tasks[(q.head + q.size) % q.tasks.count] = task;
    ++q.size;
    return true;
}

bool ThreadPool::pop(Queue& q, Task& task) noexcept {
    if (q.size == 0) return false;
    task = q.tasks[q.head];
    q.head = (q.head + 1) % q.tasks.count;
    --q.size;
    return true;
}

void ThreadPool::submit(TaskGroup& group, TaskFunction run, void* context, std::uint32_t arg,
                        TaskPriority priority) noexcept {
    const Task task{run, context, arg, &group};
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (push(priority == TaskPriority::Urgent ? urgent_ : background_, task)) {
            ++group.unfinished;
            hold.unlock();
            work_ready_.notify_one();
            return;
        }
    }
    run(context, arg);
}

void ThreadPool::wait(TaskGroup& group) noexcept {
    std::unique_lock<std::mutex> hold(mutex_);
    group_done_.wait(hold, [&] { return group.unfinished == 0; });
}

unsigned ThreadPool::threadIndex() const noexcept { return t_pool == this ? t_index : 0; }

bool ThreadPool::finished(TaskGroup& group) noexcept {
    const std::lock_guard<std::mutex> hold(mutex_);
    return group.unfinished == 0;
}

void ThreadPool::work(unsigned index) noexcept {
    t_pool = this;
    t_index = index;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        Task task;
        if (pop(urgent_, task) || pop(background_, task)) {
            hold.unlock();
            task.run(task.context, task.arg);
            hold.lock();
            if (--task.group->unfinished == 0) group_done_.notify_all();
            continue;
        }
        if (stopping_) return;
        work_ready_.wait(hold);
    }
}

}  // namespace kinetrim
