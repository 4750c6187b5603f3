// A scope's hold on a back end's context mutex, shared by the back ends.
#pragma once

#include <pthread.h>

// Holds a mutex for a scope when it could be locked.
class MutexLock {
  public:
    explicit MutexLock(pthread_mutex_t *mu) : mu_(pthread_mutex_lock(mu) == 0 ? mu : nullptr) {}
    ~MutexLock() {
        if (mu_) pthread_mutex_unlock(mu_);
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;
    bool locked() const { return mu_ != nullptr; }

  private:
    pthread_mutex_t *mu_;
};
