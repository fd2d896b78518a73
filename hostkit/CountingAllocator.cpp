#include "hostkit/HostKit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

namespace hostkit {

struct CountingAllocator::Impl {
    mutable std::mutex mutex;
    std::unordered_map<void*, unsigned long long> live; // block -> size
    unsigned long long liveBytes = 0;
    std::size_t total = 0;
    std::size_t attempts = 0;
    std::set<std::size_t> refused; // attempt numbers that get null
    bool refuseAll = false;
};

CountingAllocator::CountingAllocator() : impl(new Impl) {}

CountingAllocator::~CountingAllocator() {
    // Blocks still out die with their allocator; LiveBlocks is how a test sees that they were kept.
    for (const auto& block : impl->live) {
        std::free(block.first);
    }
    delete impl;
}

void* CountingAllocator::Allocate(unsigned long long size) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const std::size_t attempt = impl->attempts++;
    if (impl->refuseAll || impl->refused.erase(attempt) > 0) {
        return nullptr;
    }
    // Larger than any block this machine could give.
    if (size > static_cast<unsigned long long>(SIZE_MAX / 2)) {
        return nullptr;
    }
    // malloc aligns for every fundamental type (16 bytes on x86-64); a zero size still gets a block of its own.
    void* block = std::malloc(size ? static_cast<std::size_t>(size) : 1);
    if (!block) {
        return nullptr;
    }
    // Not zero: code that forgets to clear what it takes shows it.
    std::memset(block, 0xCD, size ? static_cast<std::size_t>(size) : 1);
    try {
        impl->live.emplace(block, size);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    impl->liveBytes += size;
    ++impl->total;
    return block;
}

void CountingAllocator::Free(void* block) {
    if (!block) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        const auto found = impl->live.find(block);
        if (found != impl->live.end()) {
            impl->liveBytes -= found->second;
            impl->live.erase(found);
            std::free(block);
            return;
        }
    }
    // Freeing it would corrupt the heap: keep it and say so (tests look for warnings).
    AppWarning(L"CountingAllocator: Free of a block it does not hold");
}

std::size_t CountingAllocator::LiveBlocks() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->live.size();
}

unsigned long long CountingAllocator::LiveBytes() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->liveBytes;
}

std::size_t CountingAllocator::TotalAllocations() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->total;
}

void CountingAllocator::RefuseAllocation(std::size_t index) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->refused.insert(impl->attempts + index);
}

void CountingAllocator::RefuseAll(bool refuse) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->refuseAll = refuse;
}

} // namespace hostkit
