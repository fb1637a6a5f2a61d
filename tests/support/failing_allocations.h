#pragma once

// Memory that runs out on one thread of a test, at a point the test picks:
// while a FailingAllocations lives, every allocation of the thread that made
// it through the global operator new fails (std::bad_alloc, or null for the
// nothrow forms). The test program that links failing_allocations.cpp has
// its operator new and delete replaced by ones that go through malloc and
// free; the aligned forms are left to the run-time.
class FailingAllocations {
public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};
