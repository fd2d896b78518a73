// The host allocator that counts what is taken and can be told to refuse.
#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using hostkit::CountingAllocator;

// A zero-byte request still yields its own non-null, 16-byte aligned block that counts as a live
// block but adds no bytes. So three blocks are live, and the expected byte total is 10 + 8388608 =
// 8388618.
TEST(CountingAllocator, CountsLiveBlocksAndBytesUntilGivenBack) {
    CountingAllocator allocator;
    void* a = allocator.Allocate(10);
    void* b = allocator.Allocate(8 * 1024 * 1024);
    void* c = allocator.Allocate(0);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, c);
    for (void* block : {a, b, c}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    }
    std::memset(b, 0, 8 * 1024 * 1024); // the whole block is usable
    EXPECT_EQ(allocator.LiveBlocks(), 3u);
    EXPECT_EQ(allocator.LiveBytes(), 10u + 8u * 1024 * 1024);
    allocator.Free(b);
    EXPECT_EQ(allocator.LiveBlocks(), 2u);
    EXPECT_EQ(allocator.LiveBytes(), 10u);
    allocator.Free(a);
    allocator.Free(c);
    // Freeing null leaves both counters unchanged. TotalAllocations stays at 3 after everything is
    // freed because it counts successful allocations ever made, not live ones.
    allocator.Free(nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
    EXPECT_EQ(allocator.TotalAllocations(), 3u);
}

TEST(CountingAllocator, BlocksAreNotZeroFilled) {
    // Code that relies on zeroed blocks without clearing them must fail visibly.
    CountingAllocator allocator;
    auto* block = static_cast<unsigned char*>(allocator.Allocate(64));
    ASSERT_NE(block, nullptr);
    bool anyNonZero = false;
    for (int i = 0; i < 64; ++i) {
        anyNonZero = anyNonZero || block[i] != 0;
    }
    EXPECT_TRUE(anyNonZero);
    allocator.Free(block);
}

TEST(CountingAllocator, RefusesTheChosenAllocation) {
    CountingAllocator allocator;
    // The index counts requests from this call onward, not from construction: after
    // RefuseAllocation(2) the third request is refused even though one allocation came earlier.
    // Each refusal happens once, and the request after it succeeds again.
    allocator.RefuseAllocation(0);
    EXPECT_EQ(allocator.Allocate(4), nullptr);
    void* next = allocator.Allocate(4);
    EXPECT_NE(next, nullptr);

    allocator.RefuseAllocation(2);
    void* first = allocator.Allocate(4);
    void* second = allocator.Allocate(4);
    void* third = allocator.Allocate(4);
    void* fourth = allocator.Allocate(4);
    EXPECT_TRUE(first && second && fourth);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(allocator.TotalAllocations(), 4u); // refusals are no allocations
    EXPECT_EQ(allocator.LiveBlocks(), 4u);
    for (void* block : {next, first, second, fourth}) {
        allocator.Free(block);
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(CountingAllocator, RefuseAllUntilCleared) {
    CountingAllocator allocator;
    // Both requests fail whatever their size while the flag is set. Clearing it restores normal
    // allocation, and the two refusals do not count in TotalAllocations.
    allocator.RefuseAll(true);
    EXPECT_EQ(allocator.Allocate(1), nullptr);
    EXPECT_EQ(allocator.Allocate(100), nullptr);
    allocator.RefuseAll(false);
    void* block = allocator.Allocate(1);
    EXPECT_NE(block, nullptr);
    allocator.Free(block);
    EXPECT_EQ(allocator.TotalAllocations(), 1u);
}

TEST(CountingAllocator, ImpossibleSizesGiveNull) {
    CountingAllocator allocator;
    // Sizes at the very top of the 64-bit range give null instead of a block and leave no live
    // block behind.
    EXPECT_EQ(allocator.Allocate(~0ull), nullptr);
    EXPECT_EQ(allocator.Allocate(~0ull - 8), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(CountingAllocator, ForeignAndDoubleFreesAreReportedNotFollowed) {
    // Echo is turned off and the log cleared first so that exactly three warnings are counted: one
    // for a block owned by another allocator, one for the second free of the same block, and one
    // for a stack address. The foreign free does not reach the owning allocator, whose count stays
    // at 1.
    hostkit::SetLogEcho(false);
    hostkit::ClearLog();
    CountingAllocator allocator;
    CountingAllocator other;
    void* mine = allocator.Allocate(16);
    void* theirs = other.Allocate(16);
    allocator.Free(theirs);
    EXPECT_EQ(other.LiveBlocks(), 1u);
    allocator.Free(mine);
    allocator.Free(mine);
    int local = 0;
    allocator.Free(&local);
    const auto lines = hostkit::LogLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, hostkit::LogLevel::Warning);
    }
    other.Free(theirs);
    EXPECT_EQ(other.LiveBlocks(), 0u);
    // The log settings are reached through free functions rather than the allocator, so they are
    // put back for the tests that follow.
    hostkit::ClearLog();
    hostkit::SetLogEcho(true);
}

TEST(CountingAllocator, BalancesAcrossThreads) {
    CountingAllocator allocator;
    std::vector<std::thread> threads;
    // Four threads each allocate 500 blocks of sizes t to t+499 and free only their own. That
    // gives 2000 allocations in all, with every live counter back to zero once all threads are
    // joined.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&allocator, t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 500; ++i) {
                blocks.push_back(allocator.Allocate(static_cast<unsigned long long>(i + t)));
            }
            for (void* block : blocks) {
                allocator.Free(block);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
    EXPECT_EQ(allocator.TotalAllocations(), 2000u);
}

} // namespace
