#pragma once

#include <array>
#include <chrono>
#include <string>

// Where an import's time goes, for a debug breakdown: the run switches its thread's clock from
// phase to phase and the readers mark decoding and hashing. Nothing is timed (and the clock is
// never read) unless a run has started a breakdown on its thread.
namespace zentavo::importing {

enum class ImportPhase { detect, decode, parse, hash, lookup, insert, commit, count };

class PhaseBreakdown {
public:
    using Clock = std::chrono::steady_clock;

    // Times this thread's phases from now on until destroyed, starting in `first`.
    explicit PhaseBreakdown(ImportPhase first);
    ~PhaseBreakdown();
    PhaseBreakdown(const PhaseBreakdown&) = delete;
    PhaseBreakdown& operator=(const PhaseBreakdown&) = delete;

    // "detect 1 ms, decode 12 ms, …" up to now.
    std::string summary();

private:
    friend class TimedPhase;
    void switch_to(ImportPhase phase);

    std::array<Clock::duration, static_cast<std::size_t>(ImportPhase::count)> spent_{};
    ImportPhase current_;
    Clock::time_point since_;
};

// Counts the time of its scope to `phase`, then returns to the phase before; free when no
// breakdown runs on this thread.
class TimedPhase {
public:
    explicit TimedPhase(ImportPhase phase);
    ~TimedPhase();
    TimedPhase(const TimedPhase&) = delete;
    TimedPhase& operator=(const TimedPhase&) = delete;

private:
    PhaseBreakdown* breakdown_;
    ImportPhase previous_{};
};

}  // namespace zentavo::importing
