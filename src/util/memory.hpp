#pragma once
// The allocator's side of a process that idles for hours between short bursts of work.

namespace korvane::util {

// One allocation arena for every thread. Call before any thread exists. The agent's threads are
// mostly idle; an arena per thread only helps allocation-heavy parallel work, and each one keeps
// pages of its own.
void use_one_allocation_arena();

// Gives the free pages of the allocator's heap back to the system, after a burst of work (a scan
// and its report) whose memory is freed.
void release_free_memory();

}  // namespace korvane::util
