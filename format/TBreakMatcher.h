// SPDX-License-Identifier: GPL-3.0-or-later
// The "Put Break after" pattern made ready for matching: a table that takes a
// port's match state and the next byte to the next state, and says when the
// byte completes the pattern. Every occurrence counts, overlapping ones too
// ("AAB" in "AAAB", "ABAB" twice in "ABABAB", CR LF after CR CR LF). Standard
// library only.
//
// The table is the pattern's matching automaton, built once per pattern from
// its prefix function (the length of the longest proper prefix of each
// prefix that is also its suffix): after a mismatch, or after a complete
// pattern, matching goes on from the longest part of the pattern that the
// latest bytes still match, instead of from nothing. Each byte then costs one
// look-up, whatever the pattern.
//
// Thread contract: built on one thread; a built matcher is only read, so any
// number of threads may match with it. The match state belongs to the caller,
// one per port: the pattern matches within one port's bytes, never across the
// two ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The longest "Put Break after" pattern, in bytes: what the user types is cut
// there, and the matcher keeps no more.
constexpr unsigned BREAK_PATTERN_MAX = 20;

class TBreakMatcher
{
public:
    // The empty pattern, which is complete after every byte.
    TBreakMatcher() : TBreakMatcher(nullptr, 0) {}
    // The first BREAK_PATTERN_MAX of the `length` bytes count.
    TBreakMatcher(const uint8_t* pattern, size_t length);
    explicit TBreakMatcher(const std::vector<uint8_t>& pattern) : TBreakMatcher(pattern.data(), pattern.size()) {}

    // How many bytes the pattern has.
    int32_t Length() const { return m_length; }
    const uint8_t* Pattern() const { return m_pattern; }
    bool Matches(const uint8_t* pattern, size_t length) const;

    // A match state is how many leading pattern bytes the latest bytes of a
    // port match: 0 up to Length() - 1 (0 for the empty pattern). A state
    // that cannot be one of this pattern's (left from another pattern, or
    // made up) counts as 0.
    int32_t ValidState(int32_t state) const { return state > 0 && state < m_rows ? state : 0; }

    // Takes `byte` in `state` (a valid one); returns the next state and sets
    // `complete` when the byte ends an occurrence of the pattern.
    int32_t Step(int32_t state, uint8_t byte, bool& complete) const
    {
        // Most bytes neither continue a match nor begin one. Telling them by
        // a branch on the state, which the processor predicts, rather than by
        // a look-up at an address that depends on the state, keeps each
        // byte's look-up from waiting for the one before: a record of 4000
        // bytes with a CR LF pattern is built more than twice as fast.
        if (state == 0 && m_next[0][byte] == 0)
        {
            complete = false;
            return 0;
        }
        const uint8_t next = m_next[state][byte];
        complete = (next & COMPLETE) != 0;
        return next & STATE;
    }

private:
    // An entry of the table: the next state in the low bits, and whether the
    // byte completes the pattern.
    static constexpr uint8_t COMPLETE = 0x80;
    static constexpr uint8_t STATE = 0x1F;
    static_assert(BREAK_PATTERN_MAX <= STATE, "a state must fit beside the flag");

    uint8_t m_pattern[BREAK_PATTERN_MAX] = {};
    int32_t m_length = 0;
    int32_t m_rows = 1;  // states in use: Length(), or 1 for the empty pattern
    uint8_t m_next[BREAK_PATTERN_MAX][256] = {};
};
