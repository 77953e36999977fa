// Threads, synchronisation and semaphores as an Android AArch64 program sees them: the C
// library's prototypes, constants and record layouts (LP64).
#ifndef GUEST_PTHREAD_H
#define GUEST_PTHREAD_H

#include <stddef.h>
#include <stdint.h>

#include <guest_time.h>

// pthread_t is an 8-byte integer on LP64.
typedef long pthread_t;

// On LP64 the offsets are flags 0, stack_base 8 (after 4 bytes of padding), stack_size 16,
// guard_size 24, sched_policy 32, sched_priority 36 and reserved 40, for 56 bytes in all.
typedef struct {
    uint32_t flags;
    void* stack_base;
    size_t stack_size;
    size_t guard_size;
    int32_t sched_policy;
    int32_t sched_priority;
    char reserved[16];
} pthread_attr_t;

// The mutex, condition and rwlock records are 40, 48 and 56 bytes. Their words are left to the
// library and should only be touched through the calls below.
typedef struct {
    int32_t private_words[10];
} pthread_mutex_t;
// Each attribute object is a single long of 8 bytes.
typedef long pthread_mutexattr_t;

typedef struct {
    int32_t private_words[12];
} pthread_cond_t;
typedef long pthread_condattr_t;

typedef struct {
    int32_t private_words[14];
} pthread_rwlock_t;
typedef long pthread_rwlockattr_t;

// A once control starts at PTHREAD_ONCE_INIT (0).
typedef int pthread_once_t;
typedef int pthread_key_t;

// sem_t is 16 bytes: the count and three reserved ints.
typedef struct {
    unsigned int count;
    int reserved[3];
} sem_t;

// The initializers zero every word, so a zero-filled static object starts in the default state.
#define PTHREAD_MUTEX_INITIALIZER {{0}}
#define PTHREAD_COND_INITIALIZER {{0}}
#define PTHREAD_RWLOCK_INITIALIZER {{0}}
#define PTHREAD_ONCE_INIT 0

#define PTHREAD_CREATE_JOINABLE 0
#define PTHREAD_CREATE_DETACHED 1

// These are the values pthread_mutexattr_settype takes.
#define PTHREAD_MUTEX_NORMAL 0
#define PTHREAD_MUTEX_RECURSIVE 1
#define PTHREAD_MUTEX_ERRORCHECK 2

// On this platform sem_open reports failure as a null pointer.
#define SEM_FAILED ((sem_t*)0)

// These are Linux errno numbers. pthread_* calls return them directly, while sem_* calls set errno
// and return -1.
#define EPERM 1
#define EAGAIN 11
#define EBUSY 16
#define EINVAL 22
#define EDEADLK 35
#define ENOSYS 38
#define ETIMEDOUT 110

int* __errno(void);
// errno expands to a call on each use, so each thread reads its own value.
#define errno (*__errno())

int pthread_attr_init(pthread_attr_t* attr);
int pthread_attr_destroy(pthread_attr_t* attr);
int pthread_attr_setdetachstate(pthread_attr_t* attr, int state);
int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size);

int pthread_mutexattr_init(pthread_mutexattr_t* attr);
int pthread_mutexattr_destroy(pthread_mutexattr_t* attr);
int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type);
int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);
int pthread_mutex_destroy(pthread_mutex_t* mutex);
int pthread_mutex_lock(pthread_mutex_t* mutex);
int pthread_mutex_trylock(pthread_mutex_t* mutex);
int pthread_mutex_unlock(pthread_mutex_t* mutex);

int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr);
int pthread_cond_destroy(pthread_cond_t* cond);
int pthread_cond_signal(pthread_cond_t* cond);
int pthread_cond_broadcast(pthread_cond_t* cond);
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
// deadline is an absolute time, not an interval. The call answers ETIMEDOUT once it has passed.
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);

int pthread_rwlock_init(pthread_rwlock_t* lock, const pthread_rwlockattr_t* attr);
int pthread_rwlock_destroy(pthread_rwlock_t* lock);
int pthread_rwlock_rdlock(pthread_rwlock_t* lock);
int pthread_rwlock_wrlock(pthread_rwlock_t* lock);
int pthread_rwlock_unlock(pthread_rwlock_t* lock);

// routine runs once per once object, however many threads call this.
int pthread_once(pthread_once_t* once, void (*routine)(void));
int pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
int pthread_key_delete(pthread_key_t key);
void* pthread_getspecific(pthread_key_t key);
int pthread_setspecific(pthread_key_t key, const void* value);

pthread_t pthread_self(void);
int pthread_equal(pthread_t a, pthread_t b);
// start runs on the new thread with arg, and its return value is what pthread_join hands back
// through result.
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
int pthread_join(pthread_t thread, void** result);
int pthread_detach(pthread_t thread);
__attribute__((noreturn)) void pthread_exit(void* value);

// A nonzero shared shares the semaphore between processes. value is the starting count.
int sem_init(sem_t* sem, int shared, unsigned int value);
int sem_destroy(sem_t* sem);
int sem_wait(sem_t* sem);
int sem_post(sem_t* sem);
sem_t* sem_open(const char* name, int flags, ...);
int sem_close(sem_t* sem);
int sem_unlink(const char* name);

#endif
