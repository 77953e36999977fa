// The render-thread queue: posting from any thread, pumping on one, what runs when.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "classes_harness.h"

namespace {

using tvn_test::ClassesHarness;

// Posting alone never runs anything, and one pump drains everything posted before it in posting
// order, so a second pump has nothing left to rerun and ran stays {0, 1, 2}.
TEST(GlQueue, EachCallbackRunsOnceAtTheNextPumpInPostingOrder) {
    ClassesHarness h;
    std::vector<int> ran;
    // Pumping before anything was posted must do nothing and must not fail.
    h.runtime.PumpGlCallbacks();  // an empty queue
    for (int i = 0; i < 3; ++i) h.runtime.PostGlCallback([&ran, i] { ran.push_back(i); });
    h.runtime.PostGlCallback(GlCallback{});  // skipped
    EXPECT_TRUE(ran.empty());
    h.runtime.PumpGlCallbacks();
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    // The queue is read directly to show that the empty callback, too, left no entry behind.
    EXPECT_TRUE(h.runtime.gl_queue.empty());
}

TEST(GlQueue, WhatACallbackPostsRunsAtTheNextPump) {
    ClassesHarness h;
    int runs = 0;
    // Each run posts another copy of itself, so a pump that kept draining until the queue was
    // empty would never return; runs matching the pump count (1, 2, 3) shows that each pump runs
    // it exactly once.
    std::function<void()> again = [&] {
        ++runs;
        h.runtime.PostGlCallback(again);
    };
    h.runtime.PostGlCallback(again);
    for (int pump = 1; pump <= 3; ++pump) {
        h.runtime.PumpGlCallbacks();
        EXPECT_EQ(runs, pump);
    }
}

// Eight threads post 1000 callbacks each; only the order within one thread is checked, since posts
// of different threads may interleave.
TEST(GlQueue, PostsOfManyThreadsAllRunAtTheNextPumpEachInItsOwnOrder) {
    ClassesHarness h;
    constexpr int kThreads = 8;
    constexpr int kPosts = 1000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&h, &seen, t] {
            for (int i = 0; i < kPosts; ++i) h.runtime.PostGlCallback([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    // Pumps while the threads post: nothing is lost or run twice, whichever pump takes it.
    for (int i = 0; i < 20; ++i) h.runtime.PumpGlCallbacks();
    // Joining before the last pump means every post has landed, so that pump runs whatever the 20
    // earlier pumps did not take.
    for (auto& thread : threads) thread.join();
    h.runtime.PumpGlCallbacks();
    for (int t = 0; t < kThreads; ++t) {
        // ASSERT stops at the first missing or reordered callback, and the streamed t names the
        // thread it came from.
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts)) << t;
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << t;
    }
}

// After token.reset() the lambda holds the only reference, so watch expiring when the harness goes
// shows that the queued callback was destroyed without being run.
TEST(GlQueue, DestroyingTheRuntimeRunsNothingAndFreesTheCallbacks) {
    auto h = std::make_unique<ClassesHarness>();
    bool ran = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    h->runtime.PostGlCallback([&ran, token] { ran = true; });
    token.reset();
    h.reset();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

// The throw leaves PumpGlCallbacks after callback 1 has run. Callback 3, posted before the throw,
// stays queued, and 4, posted by the throwing callback, comes after it, so the next pump gives {1,
// 3, 4}.
TEST(GlQueue, ACallbackThatThrowsLeavesTheOnesAfterItForTheNextPump) {
    ClassesHarness h;
    std::vector<int> ran;
    h.runtime.PostGlCallback([&] { ran.push_back(1); });
    h.runtime.PostGlCallback([&] {
        h.runtime.PostGlCallback([&] { ran.push_back(4); });
        throw std::runtime_error("callback failed");
    });
    h.runtime.PostGlCallback([&] { ran.push_back(3); });
    EXPECT_THROW(h.runtime.PumpGlCallbacks(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

}  // namespace
