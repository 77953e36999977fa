// Guest side of threads and synchronisation: short multi-threaded sequences that report what
// each thread saw. Thread counts stay small: every live guest thread has its own recompiler.
#include <guest_pthread.h>

static long clock_ms(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static struct timespec deadline_in(long ms) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long ns = ts.tv_nsec + (ms % 1000) * 1000000;
    ts.tv_sec += ms / 1000 + (ns >= 1000000000 ? 1 : 0) - (ns < 0 ? 1 : 0);
    ts.tv_nsec = ns >= 1000000000 ? ns - 1000000000 : (ns < 0 ? ns + 1000000000 : ns);
    return ts;
}

long self_id(void) { return pthread_self(); }
int equal_ids(long a, long b) { return pthread_equal(a, b); }
int get_errno(void) { return errno; }

// ---- mutex and condition-variable ping-pong ----

static pthread_mutex_t g_pp_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_pp_cond = PTHREAD_COND_INITIALIZER;
static int g_pp_turn;
static int g_pp_rounds;
static int g_pp_log[64];
static int g_pp_count;

static void take_turn(int me) {
    pthread_mutex_lock(&g_pp_mutex);
    while (g_pp_turn != me) pthread_cond_wait(&g_pp_cond, &g_pp_mutex);
    g_pp_log[g_pp_count++] = me;
    g_pp_turn = 1 - me;
    if (me == 0) {
        pthread_cond_signal(&g_pp_cond);
    } else {
        pthread_cond_broadcast(&g_pp_cond);
    }
    pthread_mutex_unlock(&g_pp_mutex);
}

static void* ping_partner(void* arg) {
    (void)arg;
    for (int i = 0; i < g_pp_rounds; ++i) take_turn(1);
    return (void*)pthread_self();
}

// Returns the number of turns taken in strict alternation (2 x rounds), or -1.
int ping_pong(int rounds) {
    g_pp_rounds = rounds;
    g_pp_turn = 0;
    g_pp_count = 0;
    pthread_t partner;
    if (pthread_create(&partner, 0, ping_partner, 0) != 0) return -2;
    for (int i = 0; i < rounds; ++i) take_turn(0);
    void* partner_self = 0;
    pthread_join(partner, &partner_self);
    if ((pthread_t)partner_self != partner) return -3;
    for (int i = 0; i < g_pp_count; ++i) {
        if (g_pp_log[i] != (i & 1)) return -1;
    }
    return g_pp_count;
}

// ---- timed waits ----

static pthread_mutex_t g_tw_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_tw_cond = PTHREAD_COND_INITIALIZER;
static volatile int g_tw_flag;

// Waits without a signal until now + ms (negative: a deadline already past). Returns the
// result and, through *waited_ms, the monotonic time from before the deadline was set to
// the return, so that time lost before the wait cannot shorten it.
int timed_wait_alone(long ms, long* waited_ms) {
    long start = clock_ms(CLOCK_MONOTONIC);
    struct timespec deadline = deadline_in(ms);
    pthread_mutex_lock(&g_tw_mutex);
    int r = pthread_cond_timedwait(&g_tw_cond, &g_tw_mutex, &deadline);
    pthread_mutex_unlock(&g_tw_mutex);
    *waited_ms = clock_ms(CLOCK_MONOTONIC) - start;
    return r;
}

static void* tw_signaller(void* arg) {
    (void)arg;
    usleep(20000);
    pthread_mutex_lock(&g_tw_mutex);
    g_tw_flag = 1;
    pthread_cond_signal(&g_tw_cond);
    pthread_mutex_unlock(&g_tw_mutex);
    return 0;
}

// Waits for another thread's signal with a far deadline given as raw seconds and nanoseconds.
int timed_wait_signalled(long seconds, long nanoseconds) {
    struct timespec deadline = {seconds, nanoseconds};
    g_tw_flag = 0;
    pthread_t t;
    pthread_create(&t, 0, tw_signaller, 0);
    int r = 0;
    pthread_mutex_lock(&g_tw_mutex);
    while (!g_tw_flag && r == 0) r = pthread_cond_timedwait(&g_tw_cond, &g_tw_mutex, &deadline);
    pthread_mutex_unlock(&g_tw_mutex);
    pthread_join(t, 0);
    return r;
}

static int before(struct timespec a, struct timespec b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

enum { kLateStarting, kLateWaiting, kLateDone };
static volatile int g_late_state;
static volatile int g_late_inconclusive;
static struct timespec g_late_deadline;

// Signals the waiter as soon as it waits, then keeps the mutex until 20 ms past its deadline.
// A waiter whose wait already ended leaves nothing to signal.
static void* signal_then_hold(void* arg) {
    (void)arg;
    for (;;) {
        pthread_mutex_lock(&g_tw_mutex);
        if (g_late_state == kLateWaiting) break;
        const int done = g_late_state == kLateDone;
        pthread_mutex_unlock(&g_tw_mutex);
        if (done) {
            g_late_inconclusive = 1;
            return 0;
        }
        usleep(1000);
    }
    pthread_cond_signal(&g_tw_cond);
    struct timespec now, release = g_late_deadline;
    clock_gettime(CLOCK_REALTIME, &now);
    if (!before(now, g_late_deadline)) g_late_inconclusive = 1;  // too late to show anything
    release.tv_nsec += 20000000;
    if (release.tv_nsec >= 1000000000) {
        release.tv_nsec -= 1000000000;
        ++release.tv_sec;
    }
    do {
        usleep(2000);
        clock_gettime(CLOCK_REALTIME, &now);
    } while (before(now, release));
    pthread_mutex_unlock(&g_tw_mutex);
    return 0;
}

// A waiter signalled before its deadline that gets the mutex back only after it: the answer
// is the signal's (0), not the clock's. A round where the loaded machine let the signaller
// run only after the deadline proves nothing and is repeated. Returns the answer, or -1.
int signalled_then_late_mutex(long ms) {
    for (int round = 0; round < 5; ++round) {
        g_late_state = kLateStarting;
        g_late_inconclusive = 0;
        pthread_t t;
        pthread_mutex_lock(&g_tw_mutex);
        g_late_deadline = deadline_in(ms);
        pthread_create(&t, 0, signal_then_hold, 0);
        g_late_state = kLateWaiting;
        int r = pthread_cond_timedwait(&g_tw_cond, &g_tw_mutex, &g_late_deadline);
        g_late_state = kLateDone;
        pthread_mutex_unlock(&g_tw_mutex);
        pthread_join(t, 0);
        if (!g_late_inconclusive) return r;
    }
    return -1;
}

// ---- mutex types and their error numbers ----

static pthread_mutex_t g_typed;

static void* trylock_elsewhere(void* arg) {
    int r = pthread_mutex_trylock(arg);
    if (r == 0) pthread_mutex_unlock(arg);
    return (void*)(long)r;
}

static void* unlock_elsewhere(void* arg) { return (void*)(long)pthread_mutex_unlock(arg); }

static int on_other_thread(void* (*fn)(void*), void* arg) {
    pthread_t t;
    void* r = 0;
    pthread_create(&t, 0, fn, arg);
    pthread_join(t, &r);
    return (int)(long)r;
}

// Each byte of the result is one answer, in order: lock, lock again, trylock by the owner,
// trylock by another thread while held, unlock by another thread, trylock elsewhere after the
// foreign unlock, then (after three unlocks) trylock by another thread.
uint64_t mutex_answers(int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(&g_typed, &attr);
    pthread_mutexattr_destroy(&attr);
    uint64_t answers[7];
    answers[0] = (uint64_t)pthread_mutex_lock(&g_typed);
    answers[1] = (uint64_t)pthread_mutex_lock(&g_typed);
    answers[2] = (uint64_t)pthread_mutex_trylock(&g_typed);
    answers[3] = (uint64_t)on_other_thread(trylock_elsewhere, &g_typed);
    answers[4] = (uint64_t)on_other_thread(unlock_elsewhere, &g_typed);
    answers[5] = (uint64_t)on_other_thread(trylock_elsewhere, &g_typed);
    pthread_mutex_unlock(&g_typed);
    pthread_mutex_unlock(&g_typed);
    pthread_mutex_unlock(&g_typed);
    answers[6] = (uint64_t)on_other_thread(trylock_elsewhere, &g_typed);
    pthread_mutex_destroy(&g_typed);
    uint64_t packed = 0;
    for (int i = 0; i < 7; ++i) packed |= (answers[i] & 0xFF) << (8 * i);
    return packed;
}

// A waiter that holds its mutex twice keeps one level during the wait: another thread's
// trylock meanwhile answers EBUSY. Returns that answer.
static pthread_mutex_t g_lv_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_lv_cond = PTHREAD_COND_INITIALIZER;
static volatile int g_lv_flag;

static void* probe_while_waiting(void* arg) {
    (void)arg;
    usleep(20000);
    int r = pthread_mutex_trylock(&g_lv_mutex);
    if (r == 0) pthread_mutex_unlock(&g_lv_mutex);
    g_lv_flag = 1;
    pthread_cond_signal(&g_lv_cond);
    return (void*)(long)r;
}

int wait_keeps_second_level(void) {
    g_lv_flag = 0;
    pthread_mutex_lock(&g_lv_mutex);
    pthread_mutex_lock(&g_lv_mutex);
    pthread_t t;
    pthread_create(&t, 0, probe_while_waiting, 0);
    while (!g_lv_flag) {
        struct timespec deadline = deadline_in(20);
        pthread_cond_timedwait(&g_lv_cond, &g_lv_mutex, &deadline);
    }
    pthread_mutex_unlock(&g_lv_mutex);
    pthread_mutex_unlock(&g_lv_mutex);
    void* r = 0;
    pthread_join(t, &r);
    return (int)(long)r;
}

// Waiting on a mutex the caller does not hold.
int wait_without_mutex(void) {
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    return pthread_cond_wait(&c, &m);
}

// ---- read-write locks ----

static pthread_rwlock_t g_rw = PTHREAD_RWLOCK_INITIALIZER;
static volatile int g_rw_flag;
static int g_rw_counter;

static void* second_reader(void* arg) {
    (void)arg;
    pthread_rwlock_rdlock(&g_rw);
    g_rw_flag = 1;
    pthread_rwlock_unlock(&g_rw);
    return 0;
}

// Waits up to two seconds for the flag.
static int wait_for_flag(void) {
    for (int i = 0; i < 2000 && !g_rw_flag; ++i) usleep(1000);
    return g_rw_flag;
}

// A reader that waits for another reader: the second one gets in while the first holds the
// lock (11), where an exclusive lock would keep it out (1).
int readers_share(void) {
    pthread_rwlock_init(&g_rw, 0);
    g_rw_flag = 0;
    pthread_rwlock_rdlock(&g_rw);
    pthread_t t;
    pthread_create(&t, 0, second_reader, 0);
    int during = wait_for_flag();
    pthread_rwlock_unlock(&g_rw);
    pthread_join(t, 0);
    pthread_rwlock_destroy(&g_rw);
    return during * 10 + g_rw_flag;
}

static void* writer(void* arg) {
    (void)arg;
    pthread_rwlock_wrlock(&g_rw);
    g_rw_flag = 1;
    pthread_rwlock_unlock(&g_rw);
    return 0;
}

// Tens digit: whether a writer got in while a reader held the lock; units digit: after.
int writer_waits_for_reader(void) {
    g_rw_flag = 0;
    pthread_rwlock_rdlock(&g_rw);
    pthread_t t;
    pthread_create(&t, 0, writer, 0);
    usleep(50000);
    int during = g_rw_flag;
    pthread_rwlock_unlock(&g_rw);
    pthread_join(t, 0);
    return during * 10 + g_rw_flag;
}

// The answers of one thread's calls, one per byte from the lowest: write lock, again, a read
// lock under it, three unlocks, then a read lock and a write lock on top of it (EDEADLK),
// the last unlock, and an unlock of a lock nobody holds.
unsigned long rwlock_answers(void) {
    static pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
    int r[10] = {pthread_rwlock_wrlock(&rw), pthread_rwlock_wrlock(&rw), pthread_rwlock_rdlock(&rw),
                 pthread_rwlock_unlock(&rw), pthread_rwlock_unlock(&rw), pthread_rwlock_unlock(&rw),
                 pthread_rwlock_rdlock(&rw), pthread_rwlock_wrlock(&rw), pthread_rwlock_unlock(&rw),
                 pthread_rwlock_unlock(&rw)};
    unsigned long packed = 0;
    for (int i = 9; i >= 0; --i) packed = packed << 6 | (unsigned long)r[i];
    return packed;
}

static void* count_under_write_lock(void* arg) {
    for (long i = 0; i < (long)arg; ++i) {
        pthread_rwlock_wrlock(&g_rw);
        int v = g_rw_counter;
        if ((i & 63) == 0) sched_yield();
        g_rw_counter = v + 1;
        pthread_rwlock_unlock(&g_rw);
    }
    return 0;
}

int writers_count(long each) {
    g_rw_counter = 0;
    pthread_t t;
    pthread_create(&t, 0, count_under_write_lock, (void*)each);
    count_under_write_lock((void*)each);
    pthread_join(t, 0);
    return g_rw_counter;
}

// ---- semaphores ----

static sem_t g_items;
static int g_ring[64];

static void* produce(void* arg) {
    for (long i = 0; i < (long)arg; ++i) {
        g_ring[i] = (int)(i * 3);
        sem_post(&g_items);
    }
    return 0;
}

// The consumer blocks on an empty semaphore until the producer posts. Returns the sum read.
int semaphore_pipeline(int count) {
    sem_init(&g_items, 0, 0);
    pthread_t t;
    pthread_create(&t, 0, produce, (void*)(long)count);
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        sem_wait(&g_items);
        sum += g_ring[i];
    }
    pthread_join(t, 0);
    sem_destroy(&g_items);
    return sum;
}

// An initial count is taken without blocking.
int semaphore_initial_count(unsigned value) {
    sem_t s;
    sem_init(&s, 0, value);
    for (unsigned i = 0; i < value; ++i) sem_wait(&s);
    sem_post(&s);
    sem_wait(&s);
    return sem_destroy(&s);
}

long semaphore_open(void) { return (long)sem_open("/named", 0); }

// ---- once-control from four threads ----

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static volatile int g_once_runs;
static volatile int g_once_done;

static void once_routine(void) {
    ++g_once_runs;
    usleep(30000);
    g_once_done = 1;
}

static void* once_worker(void* arg) {
    (void)arg;
    pthread_once(&g_once, once_routine);
    return (void*)(long)g_once_done;
}

// Hundreds: routine runs; units: threads that saw it finished on return from pthread_once.
int once_from_four_threads(void) {
    pthread_t t[4];
    for (int i = 0; i < 4; ++i) pthread_create(&t[i], 0, once_worker, 0);
    long finished = 0;
    for (int i = 0; i < 4; ++i) {
        void* r = 0;
        pthread_join(t[i], &r);
        finished += (long)r;
    }
    pthread_once(&g_once, once_routine);
    return g_once_runs * 100 + (int)finished;
}

int once_state(void) { return g_once; }

// ---- emulated thread-local storage ----

__thread int tls_counter = 42;
__thread char tls_text[16] = "initial";
__thread long tls_zeroed;

static void* tls_worker(void* arg) {
    long id = (long)arg;
    int fresh = tls_counter == 42 && tls_text[0] == 'i' && tls_text[6] == 'l' && tls_zeroed == 0;
    tls_counter += (int)id;
    tls_text[0] = 'W';
    tls_zeroed = id;
    usleep(10000);
    return (void*)(long)(fresh && tls_zeroed == id ? tls_counter : -1);
}

// Sets this thread's values, runs two workers that must see the initial values and keep their
// own, then checks this thread's values. Returns worker1 * 1000 + worker2, or -1.
long tls_per_thread(void) {
    tls_counter = 7;
    tls_text[0] = 'M';
    tls_zeroed = 99;
    pthread_t a, b;
    pthread_create(&a, 0, tls_worker, (void*)1);
    pthread_create(&b, 0, tls_worker, (void*)2);
    void* ra = 0;
    void* rb = 0;
    pthread_join(a, &ra);
    pthread_join(b, &rb);
    if (tls_counter != 7 || tls_text[0] != 'M' || tls_zeroed != 99) return -1;
    return (long)ra * 1000 + (long)rb;
}

uint64_t tls_counter_address(void) { return (uint64_t)&tls_counter; }

// ---- keys ----

static pthread_key_t g_key_a, g_key_b;

static void* key_elsewhere(void* arg) {
    (void)arg;
    long before = (long)pthread_getspecific(g_key_a);
    pthread_setspecific(g_key_a, (void*)0x77);
    return (void*)(before == 0 && (long)pthread_getspecific(g_key_a) == 0x77 ? 1L : 0L);
}

// Returns key_b - key_a, with the thread checks folded in (or -1 on a wrong value).
int keys_per_thread(void) {
    pthread_key_create(&g_key_a, 0);
    pthread_key_create(&g_key_b, 0);
    pthread_setspecific(g_key_a, (void*)0x1234);
    if ((long)pthread_getspecific(g_key_b) != 0) return -1;
    if (on_other_thread(key_elsewhere, 0) != 1) return -1;
    if ((long)pthread_getspecific(g_key_a) != 0x1234) return -1;
    pthread_key_delete(g_key_a);
    pthread_key_t c;
    pthread_key_create(&c, 0);
    return (c - g_key_b) * 100 + (g_key_b - g_key_a);
}

// Key destructors run on each ending thread with its value, once the key is unset.
static pthread_key_t g_dkey;
static volatile long g_dtor_calls, g_dtor_sum, g_dtor_wrong;

static void record_value(void* value) {
    __atomic_fetch_add(&g_dtor_calls, 1, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&g_dtor_sum, (long)value, __ATOMIC_SEQ_CST);
    if (pthread_getspecific(g_dkey) != 0) g_dtor_wrong = 1;
}

static void* set_dkey(void* value) {
    if (value != 0) pthread_setspecific(g_dkey, value);
    if ((long)value == 4) pthread_exit(0);
    return 0;
}

// Threads set 1, 2 and 4 (that one ends through pthread_exit) or nothing; this thread sets
// 8 and goes on. Returns calls * 100 + the values' sum, or -1 when a destructor found its key
// still set.
long key_destructors_once(void) {
    g_dtor_calls = g_dtor_sum = g_dtor_wrong = 0;
    pthread_key_create(&g_dkey, record_value);
    pthread_setspecific(g_dkey, (void*)8);
    static const long values[4] = {1, 2, 4, 0};
    pthread_t t[4];
    for (int i = 0; i < 4; ++i) pthread_create(&t[i], 0, set_dkey, (void*)values[i]);
    for (int i = 0; i < 4; ++i) pthread_join(t[i], 0);
    pthread_setspecific(g_dkey, 0);
    pthread_key_delete(g_dkey);
    return g_dtor_wrong ? -1 : g_dtor_calls * 100 + g_dtor_sum;
}

static pthread_key_t g_rkey;
static volatile long g_rounds, g_last_seen;

static void set_again(void* value) {
    ++g_rounds;
    g_last_seen = (long)value;
    pthread_setspecific(g_rkey, (void*)((long)value + 1));
}

static void* set_rkey(void* value) {
    pthread_setspecific(g_rkey, value);
    return 0;
}

// A destructor that sets its key again runs again, four rounds at most. Returns rounds * 100
// + the last value it saw.
long key_destructor_rounds(void) {
    g_rounds = g_last_seen = 0;
    pthread_key_create(&g_rkey, set_again);
    on_other_thread(set_rkey, (void*)1);
    pthread_key_delete(g_rkey);
    return g_rounds * 100 + g_last_seen;
}

static void* set_then_delete(void* value) {
    pthread_setspecific(g_dkey, value);
    pthread_key_delete(g_dkey);
    return 0;
}

// A key deleted before the thread ends runs no destructor: returns the calls made.
long key_deleted_destructor(void) {
    g_dtor_calls = 0;
    pthread_key_create(&g_dkey, record_value);
    on_other_thread(set_then_delete, (void*)3);
    return g_dtor_calls;
}

// ---- thread lifetime ----

static void* exit_with(void* value) { pthread_exit(value); }
static void* return_with(void* value) { return value; }
static void* return_self(void* arg) {
    (void)arg;
    return (void*)pthread_self();
}

// The results that join reports: exit value * 100 + returned value.
long join_results(void) {
    pthread_t a, b;
    pthread_create(&a, 0, exit_with, (void*)7);
    pthread_create(&b, 0, return_with, (void*)9);
    void* ra = 0;
    void* rb = 0;
    pthread_join(a, &ra);
    pthread_join(b, &rb);
    return (long)ra * 100 + (long)rb;
}

// Starts a thread and returns its id; *self_seen is what pthread_self said inside it.
long start_and_join(long* self_seen) {
    pthread_t t;
    pthread_create(&t, 0, return_self, 0);
    void* r = 0;
    pthread_join(t, &r);
    *self_seen = (long)r;
    return t;
}

static sem_t g_hold_started, g_hold_release;

static void* hold_until_released(void* arg) {
    sem_post(&g_hold_started);
    sem_wait(&g_hold_release);
    return arg;
}

// Starts threads that stay in guest code until released, until pthread_create refuses one
// (at most 300). Returns started * 1000 + the refusal * 10 + 1 when every thread then joined
// with its own result and a new thread started and ended again.
long start_until_refused(void) {
    static pthread_t t[300];
    sem_init(&g_hold_started, 0, 0);
    sem_init(&g_hold_release, 0, 0);
    int started = 0, refusal = 0;
    while (started < 300) {
        int r = pthread_create(&t[started], 0, hold_until_released, (void*)(long)started);
        if (r != 0) {
            refusal = r;
            break;
        }
        sem_wait(&g_hold_started);
        ++started;
    }
    for (int i = 0; i < started; ++i) sem_post(&g_hold_release);
    int ok = 1;
    for (int i = 0; i < started; ++i) {
        void* r = 0;
        ok &= pthread_join(t[i], &r) == 0 && (long)r == i;
    }
    pthread_t again;
    void* r = 0;
    ok &= pthread_create(&again, 0, return_with, (void*)5) == 0 && pthread_join(again, &r) == 0 && (long)r == 5;
    return started * 1000L + refusal * 10 + ok;
}

// A thread that reads its id from the creator's slot as its first act: 1 when it was there.
static void* read_own_slot(void* slot) { return (void*)(long)(*(volatile pthread_t*)slot == pthread_self()); }

long id_in_slot_before_start(void) {
    pthread_t t = 0;
    pthread_create(&t, 0, read_own_slot, &t);
    void* r = 0;
    pthread_join(t, &r);
    return (long)r;
}

int join_id(long id, long* result) { return pthread_join(id, (void**)result); }

static void* join_myself(void* arg) {
    (void)arg;
    return (void*)(long)pthread_join(pthread_self(), 0);
}

int self_join_answer(void) { return on_other_thread(join_myself, 0); }

static sem_t g_started;

static void* announce(void* arg) {
    (void)arg;
    sem_post(&g_started);
    return (void*)5;
}

// pthread_create without an id slot: the thread runs all the same.
int create_without_id(void) {
    sem_init(&g_started, 0, 0);
    int r = pthread_create(0, 0, announce, 0);
    sem_wait(&g_started);
    return r;
}

static sem_t g_release;

static void* announce_and_wait(void* arg) {
    (void)arg;
    sem_post(&g_started);
    sem_wait(&g_release);
    return 0;
}

// A thread created detached runs, and joining it while it runs is refused. Returns
// create * 100 + join.
int create_detached(void) {
    sem_init(&g_started, 0, 0);
    sem_init(&g_release, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t = 0;
    int created = pthread_create(&t, &attr, announce_and_wait, 0);
    pthread_attr_destroy(&attr);
    sem_wait(&g_started);
    void* r = 0;
    int joined = pthread_join(t, &r);
    sem_post(&g_release);
    return created * 100 + joined;
}

// pthread_detach after start: the thread still runs; detaching a second time answers 0.
int detach_later(void) {
    sem_init(&g_started, 0, 0);
    pthread_t t;
    pthread_create(&t, 0, announce, 0);
    int first = pthread_detach(t);
    sem_wait(&g_started);
    return first * 100 + pthread_detach(t);
}

// A thread with a requested stack size reports where its stack is, then waits until released.
static sem_t g_stack_ready, g_stack_release;
static volatile uint64_t g_stack_address;
static pthread_t g_stack_thread;

static void* report_stack(void* arg) {
    (void)arg;
    volatile char here = 0;
    g_stack_address = (uint64_t)&here;
    sem_post(&g_stack_ready);
    sem_wait(&g_stack_release);
    return 0;
}

// Returns the create answer; the thread is then parked until stack_probe_finish.
int stack_probe_start(uint64_t stack_size, uint64_t* address) {
    sem_init(&g_stack_ready, 0, 0);
    sem_init(&g_stack_release, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size);
    int r = pthread_create(&g_stack_thread, &attr, report_stack, 0);
    if (r != 0) return r;
    sem_wait(&g_stack_ready);
    *address = g_stack_address;
    return 0;
}

int stack_probe_finish(void) {
    sem_post(&g_stack_release);
    return pthread_join(g_stack_thread, 0);
}

int attr_defaults(pthread_attr_t* attr) { return pthread_attr_init(attr); }

// ---- lost updates ----

static pthread_mutex_t g_lu_mutex = PTHREAD_MUTEX_INITIALIZER;
static volatile long g_lu_plain;
static long g_lu_atomic;
static volatile int g_lu_go;

// A read-modify-write under the shared mutex, then one through an exclusive pair.
static void* hammer(void* arg) {
    while (!__atomic_load_n(&g_lu_go, __ATOMIC_ACQUIRE)) sched_yield();
    for (long i = 0; i < (long)arg; ++i) {
        pthread_mutex_lock(&g_lu_mutex);
        long v = g_lu_plain;
        g_lu_plain = v + 1;
        pthread_mutex_unlock(&g_lu_mutex);
        __atomic_fetch_add(&g_lu_atomic, 1, __ATOMIC_SEQ_CST);
    }
    return 0;
}

// `threads` threads released together, `each` increments of each counter. Returns the
// updates lost under the mutex * 1000000 + those lost by the atomic counter.
long lost_updates(int threads, long each) {
    pthread_t t[64];
    g_lu_plain = 0;
    g_lu_atomic = 0;
    g_lu_go = 0;
    int started = 0;
    for (; started < threads && started < 64; ++started) {
        if (pthread_create(&t[started], 0, hammer, (void*)each) != 0) return -1;
    }
    __atomic_store_n(&g_lu_go, 1, __ATOMIC_RELEASE);
    for (int i = 0; i < started; ++i) pthread_join(t[i], 0);
    const long expected = (long)threads * each;
    return (expected - g_lu_plain) * 1000000 + (expected - g_lu_atomic);
}
