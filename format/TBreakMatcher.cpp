// SPDX-License-Identifier: GPL-3.0-or-later
// The break pattern's matching automaton, built from its prefix function.
#include "format/TBreakMatcher.h"

#include <algorithm>
#include <cstring>

TBreakMatcher::TBreakMatcher(const uint8_t* pattern, size_t length)
{
    m_length = static_cast<int32_t>(std::min<size_t>(length, BREAK_PATTERN_MAX));
    if (m_length > 0)
        std::memcpy(m_pattern, pattern, static_cast<size_t>(m_length));
    if (m_length == 0)
    {
        // Nothing to wait for: every byte completes the pattern.
        std::memset(m_next[0], COMPLETE, sizeof m_next[0]);
        return;
    }
    m_rows = m_length;

    // border[i]: the length of the longest proper prefix of pattern[0..i]
    // that is also its suffix.
    int32_t border[BREAK_PATTERN_MAX] = {};
    for (int32_t i = 1, k = 0; i < m_length; ++i)
    {
        while (k > 0 && m_pattern[i] != m_pattern[k])
            k = border[k - 1];
        if (m_pattern[i] == m_pattern[k])
            ++k;
        border[i] = k;
    }

    // In state s the next byte either extends the match, or the match goes on
    // as state border[s - 1] would take that byte. That state is lower than s,
    // so its row is done already, and it never completes the pattern there
    // (it reaches at most s < Length()). A completed pattern goes on from its
    // own longest border, so that an overlapping occurrence still counts.
    const uint8_t afterComplete = static_cast<uint8_t>(COMPLETE | border[m_length - 1]);
    for (int32_t s = 0; s < m_length; ++s)
    {
        for (unsigned b = 0; b < 256; ++b)
        {
            if (m_pattern[s] == b)
                m_next[s][b] = s + 1 == m_length ? afterComplete : static_cast<uint8_t>(s + 1);
            else
                m_next[s][b] = s == 0 ? 0 : m_next[border[s - 1]][b];
        }
    }
}

bool TBreakMatcher::Matches(const uint8_t* pattern, size_t length) const
{
    const size_t n = std::min<size_t>(length, BREAK_PATTERN_MAX);
    return static_cast<int32_t>(n) == m_length && (n == 0 || std::memcmp(pattern, m_pattern, n) == 0);
}
