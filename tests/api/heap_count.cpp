/*
 * Replaces the ordinary global operator new and delete with versions that count requested bytes.
 * Both sides meet in allocate and release, which share a size header in front of the block and two
 * process-wide atomic counters. A caller resets the peak, does its work, then reads both counters.
 */
#include "api/heap_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace keyvera::tests {
namespace {

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, kept at the alignment that operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) {
    return nullptr;
  }
  *static_cast<std::size_t*>(block) = size;
  // fetch_add returns the old total, so size is added again: 100 in use plus 40 gives 140.
  const std::size_t now = inUse.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this peak or a higher one is stored.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) {
  if (p == nullptr) {
    return;
  }
  // Steps back to the address malloc returned, which free needs; p must come from allocate.
  void* block = static_cast<char*>(p) - kHeader;
  inUse.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

std::size_t heapInUse() {
  return inUse.load(std::memory_order_relaxed);
}

std::size_t heapPeak() {
  return peak.load(std::memory_order_relaxed);
}

void resetHeapPeak() {
  // Starting from current use, not zero, keeps the peak from reading below what is already held.
  peak.store(inUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace keyvera::tests

void* operator new(std::size_t size) {
  void* p = keyvera::tests::allocate(size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return keyvera::tests::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return keyvera::tests::allocate(size);
}
void operator delete(void* p) noexcept {
  keyvera::tests::release(p);
}
void operator delete[](void* p) noexcept {
  keyvera::tests::release(p);
}
// The size argument is ignored because the header already holds it.
void operator delete(void* p, std::size_t) noexcept {
  keyvera::tests::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  keyvera::tests::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  keyvera::tests::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  keyvera::tests::release(p);
}
