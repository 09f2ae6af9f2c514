/*
 * Adds up the time an import spends in each phase: a PhaseBreakdown registers itself in a
 * thread-local pointer, and TimedPhase scopes on that thread switch it to their phase and back, so
 * time in a nested scope counts for the inner phase only.
 */
#include "importing/import_phases.h"

#include <fmt/format.h>

namespace zentavo::importing {

namespace {

thread_local PhaseBreakdown* t_breakdown = nullptr;

// Indexed by ImportPhase, so the order must follow the enum.
constexpr const char* PHASE_NAMES[] = {"detect", "decode", "parse", "hash", "look up", "insert", "commit"};

}  // namespace

PhaseBreakdown::PhaseBreakdown(ImportPhase first) : current_(first), since_(Clock::now()) { t_breakdown = this; }

PhaseBreakdown::~PhaseBreakdown() { t_breakdown = nullptr; }

void PhaseBreakdown::switch_to(ImportPhase phase) {
    const Clock::time_point now = Clock::now();
    spent_[static_cast<std::size_t>(current_)] += now - since_;
    current_ = phase;
    since_ = now;
}

std::string PhaseBreakdown::summary() {
    // Switching to the phase already running books its time up to now.
    switch_to(current_);
    std::string text;
    for (std::size_t i = 0; i < spent_.size(); ++i) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(spent_[i]).count();
        text += fmt::format("{}{} {} ms", i > 0 ? ", " : "", PHASE_NAMES[i], ms);
    }
    return text;
}

TimedPhase::TimedPhase(ImportPhase phase) : breakdown_(t_breakdown) {
    if (breakdown_ == nullptr) return;
    previous_ = breakdown_->current_;
    breakdown_->switch_to(phase);
}

TimedPhase::~TimedPhase() {
    if (breakdown_ != nullptr) breakdown_->switch_to(previous_);
}

}  // namespace zentavo::importing
