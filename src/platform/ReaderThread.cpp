#include "platform/ReaderThread.h"

#include <pthread.h>

ReaderThread::~ReaderThread()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ReaderThread::run(std::function<void()> job, QAbstractEventDispatcher *done)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    job_ = std::move(job);
    done_ = done;
    busy_ = true;
    if (!thread_.joinable())
        thread_ = std::thread([this] { serve(); });
    lock.unlock();
    changed_.notify_all();
}

bool ReaderThread::idle()
{
    const std::lock_guard lock(mutex_);
    return !busy_;
}

void ReaderThread::waitIdle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

void ReaderThread::serve()
{
    // Named for whoever lists the program's threads.
    pthread_setname_np(pthread_self(), "Reader");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || job_; });
        if (!job_)
            return; // stopping, nothing left to do
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        busy_ = false;
        QAbstractEventDispatcher *const done = std::exchange(done_, nullptr);
        changed_.notify_all();
        // Thread-safe, and it allocates nothing the other thread would free:
        // what the job wrote reaches the window's thread through the lock.
        if (done)
            done->wakeUp();
    }
}
