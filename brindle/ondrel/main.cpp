// The host program of the engine: one command per process.
#include <cstdlib>

#include "brindle/drivery.hpp"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Buffers of a megabyte and more (decoding, the alignment's transforms) are mapped on their own
    // and given back when freed. Otherwise the allocator raises this bound as it goes and keeps
    // such buffers in each thread's heap after use, which adds tens of megabytes to a sync's peak
    // on top of the sound it holds.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Fixing that bound also fixes how much free memory a heap keeps at its top, at 128 kB, so
    // buffers went back to the system and were faulted in again by the next search. A heap keeps
    // what one fine search holds at once: the correlations of its windows (sixteen of some hundred
    // kB, as many again when it measures them anew), freed together when it ends.
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    brindle::drivery::set_process_arguments(argc, argv);
    return brindle::drivery::main();
}
