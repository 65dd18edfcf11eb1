#pragma once

#include <cstddef>

// Heap use of the test program, counted by its own operator new and delete: linking
// heap_count.cpp into a test replaces them for the whole program.
namespace keyvera::tests {

// Bytes handed out by operator new and not yet given back.
std::size_t heapInUse();
// The most bytes in use at once since the last resetHeapPeak().
std::size_t heapPeak();
void resetHeapPeak();

}  // namespace keyvera::tests
