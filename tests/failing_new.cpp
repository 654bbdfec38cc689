// SPDX-License-Identifier: BSD-2-Clause
// An allocator that runs out of memory on demand, linked into a copy of a
// program under test: with FAILING_NEW_AFTER=N in the environment, the
// first N allocations through operator new succeed and every later one
// fails, as when memory is exhausted for good.  Without it, nothing fails.
#include <cstdlib>
#include <new>

namespace {

long remaining()
{
    static const char* const after = std::getenv("FAILING_NEW_AFTER");
    static long left = after ? std::atol(after) : -1;
    return left < 0 ? 1 : left--;
}

}  // namespace

void* operator new(std::size_t size)
{
    void* p = remaining() > 0 ? std::malloc(size ? size : 1) : nullptr;
    if (!p) throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
