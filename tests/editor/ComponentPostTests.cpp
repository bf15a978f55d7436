/*
 * These tests check how VOK::postToComponent and VOK::runForComponent deliver work to a component
 * held by a SafePointer. Posted work waits for the message loop and is skipped if its component
 * was deleted before the loop reached it. runForComponent runs in place when called on the message
 * thread, and from any other thread it is handed over to be run there.
 */
#include "StatePoster.h"
#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using qvktest::pumpUntil;

namespace
{
constexpr int postDeadlineMs = 5000;

struct Counted : juce::Component
{
    int runs = 0;
};

using SafeCounted = juce::Component::SafePointer<Counted>;
} // namespace

TEST (ComponentPost, PostedWorkWaitsForTheLoopAndSkipsADeletedComponent)
{
    auto kept = std::make_unique<Counted>();
    auto deleted = std::make_unique<Counted>();
    std::atomic<int> deletedRuns { 0 };

    ASSERT_TRUE (VOK::postToComponent (SafeCounted (kept.get()), [] (Counted& c) { ++c.runs; }));
    // The count lives outside the component because that component is deleted before the work
    // could run, so counting on it would touch freed memory.
    ASSERT_TRUE (VOK::postToComponent (SafeCounted (deleted.get()), [&deletedRuns] (Counted&) { ++deletedRuns; }));
    EXPECT_EQ (kept->runs, 0) << "the work ran inside the caller's call";

    // The deletion comes while both posts are still queued, so the loop finds this SafePointer
    // null when it reaches the second one.
    deleted.reset();
    ASSERT_TRUE (pumpUntil ([&] { return kept->runs == 1; }, postDeadlineMs));
    EXPECT_EQ (deletedRuns.load(), 0) << "work ran for a deleted component";
}

TEST (ComponentPost, RunsAtOnceOnTheMessageThreadAndPostsFromOthers)
{
    Counted component;

    VOK::runForComponent (SafeCounted (&component), [] (Counted& c) { ++c.runs; });
    EXPECT_EQ (component.runs, 1) << "on the message thread the work runs in place";

    std::atomic<bool> ranOnWorker { false };
    std::thread worker ([&] {
        VOK::runForComponent (SafeCounted (&component), [&ranOnWorker] (Counted& c) {
            // This records the thread the work actually ran on, which is checked only after the
            // pump has delivered it.
            ranOnWorker = ! juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++c.runs;
        });
    });
    worker.join();

    // The worker's call returned without running the work, so it only runs once the pump delivers
    // it, taking runs from 1 to 2.
    ASSERT_TRUE (pumpUntil ([&] { return component.runs == 2; }, postDeadlineMs));
    EXPECT_FALSE (ranOnWorker.load()) << "work from a worker ran off the message thread";
}
