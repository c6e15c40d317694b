#pragma once

// Lowers the calling thread's share of the disk and the processor while it
// lives: the lowest level of the best-effort I/O class (others' reads go
// first, yet the thread's reads are never held back for as long as the disk
// stays busy, as they would be in the idle class) and a higher nice value.
// Work that should leave room to everything else, such as walking a large
// folder, runs under one instead of pausing.
// The thread's earlier priorities come back at the end where the system
// allows it (a raised nice value may not be taken back without privileges).
class KVLowThreadPriority
{
public:
    // ProcessorOnly keeps the I/O class: for a thread whose writes must reach
    // the disk (and be waited for) while others keep it busy.
    enum class Scope { DiskAndProcessor, ProcessorOnly };
    explicit KVLowThreadPriority(Scope scope = Scope::DiskAndProcessor);
    ~KVLowThreadPriority();
    KVLowThreadPriority(const KVLowThreadPriority &) = delete;
    KVLowThreadPriority &operator=(const KVLowThreadPriority &) = delete;

    static constexpr int kNiceIncrement = 10;

    // The calling thread's I/O class (1 real time, 2 best effort, 3 idle; 0
    // when none was set), its level within the class (0 highest, 7 lowest)
    // and nice value, for tests.
    static int ioClass();
    static int ioLevel();
    static int niceValue();

private:
    int mSavedIo = -1;
    int mSavedNice = 0;
    bool mNiceChanged = false;
};
