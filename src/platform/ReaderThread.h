#pragma once
#include <QAbstractEventDispatcher>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// One thread that serves every blocking read of the run, one job at a time:
// started by the first job, ended with its owner. A thread per read would
// cost its start and end on every read of every tick.
class ReaderThread {
public:
    ReaderThread() = default;
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;
    ~ReaderThread();
    // Hands job to the thread, once the job before it is over. The job
    // catches what it throws: nothing is there to take it. When it is over,
    // the thread wakes done's event loop (nothing is allocated for it).
    void run(std::function<void()> job, QAbstractEventDispatcher *done = nullptr);
    // Whether the job handed last is over; when it is, everything it wrote
    // is seen by the caller.
    bool idle();
    // Returns once the job handed last is over.
    void waitIdle();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    QAbstractEventDispatcher *done_ = nullptr;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
