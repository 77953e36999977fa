// Guest side of the threads benchmark: thread starts, idle threads, mutex pairs and atomic
// increments from several threads. Built without the ARMv8.1 atomics, so that every atomic
// increment is a load-exclusive/store-exclusive loop through the recompiler's monitor.
#include <guest_pthread.h>

static long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

// ---- thread start ----

static void* note_entry(void* slot) {
    *(volatile long*)slot = now_ns();
    return 0;
}

// Starts and joins `count` threads one after another; each one's time from pthread_create
// to its first guest instruction goes to out_ns[i]. Returns the first refusal, or 0.
int start_serial(int count, long* out_ns) {
    for (int i = 0; i < count; ++i) {
        volatile long entered = 0;
        const long before = now_ns();
        pthread_t t;
        int r = pthread_create(&t, 0, note_entry, (void*)&entered);
        if (r != 0) return r;
        pthread_join(t, 0);
        out_ns[i] = entered - before;
    }
    return 0;
}

// ---- idle threads ----

static sem_t g_started, g_release;
static pthread_t g_idle[512];
static int g_idle_count;

static void* idle(void* arg) {
    (void)arg;
    sem_post(&g_started);
    sem_wait(&g_release);
    return 0;
}

// Starts `count` threads (at most 512) that wait in guest code until idle_finish; returns once
// all that started run: 0, or pthread_create's refusal of the next one.
int idle_start(int count) {
    sem_init(&g_started, 0, 0);
    sem_init(&g_release, 0, 0);
    g_idle_count = 0;
    int refusal = 0;
    for (int i = 0; i < count && i < 512; ++i) {
        refusal = pthread_create(&g_idle[i], 0, idle, 0);
        if (refusal != 0) break;
        ++g_idle_count;
    }
    for (int i = 0; i < g_idle_count; ++i) sem_wait(&g_started);
    return refusal;
}

int idle_started(void) { return g_idle_count; }

void idle_finish(void) {
    for (int i = 0; i < g_idle_count; ++i) sem_post(&g_release);
    for (int i = 0; i < g_idle_count; ++i) pthread_join(g_idle[i], 0);
}

// ---- mutexes and atomics from several threads ----

// One cache line and more per worker, so that private data shares no line.
struct Worker {
    pthread_mutex_t mutex;
    long counter;
    long iterations;
    int kind;
    char pad[128];
};

static struct Worker g_workers[64];
static pthread_mutex_t g_shared_mutex = PTHREAD_MUTEX_INITIALIZER;
static long g_shared_counter;
static volatile int g_go;
static volatile int g_ready;

enum { kPrivateMutex, kSharedMutex, kPrivateAtomic, kSharedAtomic };

static void* work(void* arg) {
    struct Worker* w = arg;
    __atomic_fetch_add(&g_ready, 1, __ATOMIC_SEQ_CST);
    while (!__atomic_load_n(&g_go, __ATOMIC_ACQUIRE)) {
    }
    const long n = w->iterations;
    switch (w->kind) {
    case kPrivateMutex:
        for (long i = 0; i < n; ++i) {
            pthread_mutex_lock(&w->mutex);
            ++w->counter;
            pthread_mutex_unlock(&w->mutex);
        }
        break;
    case kSharedMutex:
        for (long i = 0; i < n; ++i) {
            pthread_mutex_lock(&g_shared_mutex);
            ++g_shared_counter;
            pthread_mutex_unlock(&g_shared_mutex);
        }
        break;
    case kPrivateAtomic:
        for (long i = 0; i < n; ++i) __atomic_fetch_add(&w->counter, 1, __ATOMIC_SEQ_CST);
        break;
    default:
        for (long i = 0; i < n; ++i) __atomic_fetch_add(&g_shared_counter, 1, __ATOMIC_SEQ_CST);
        break;
    }
    return 0;
}

// Runs `threads` workers of one kind, `iterations` operations each, released together.
// Returns the nanoseconds from the release to the last join; *total gets the sum the workers
// counted (a lost update shows there).
long run_workers(int threads, int kind, long iterations, long* total) {
    pthread_t t[64];
    g_go = 0;
    g_ready = 0;
    g_shared_counter = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_mutex_init(&g_workers[i].mutex, 0);
        g_workers[i].counter = 0;
        g_workers[i].iterations = iterations;
        g_workers[i].kind = kind;
        pthread_create(&t[i], 0, work, &g_workers[i]);
    }
    while (__atomic_load_n(&g_ready, __ATOMIC_SEQ_CST) != threads) sched_yield();
    const long start = now_ns();
    __atomic_store_n(&g_go, 1, __ATOMIC_RELEASE);
    for (int i = 0; i < threads; ++i) pthread_join(t[i], 0);
    const long elapsed = now_ns() - start;
    long sum = g_shared_counter;
    for (int i = 0; i < threads; ++i) {
        sum += g_workers[i].counter;
        pthread_mutex_destroy(&g_workers[i].mutex);
    }
    *total = sum;
    return elapsed;
}
