// What happened to a port between two looks.
#include "capture/TPortWatch.h"

namespace {

// Whether any kind of line error was counted more often in `now` than in
// `before`. Counts start again from zero when a port is opened, so a smaller
// count is no event.
bool MoreLineErrors(const TLineErrorCounts& before, const TLineErrorCounts& now)
{
    return now.overrun > before.overrun || now.bufferOverrun > before.bufferOverrun ||
           now.framing > before.framing || now.parity > before.parity || now.breaks > before.breaks;
}

} // namespace

unsigned TPortWatch::Look(const TPortState& now)
{
    const bool first = !m_seen;
    const TPortState last = m_last;
    m_last = now;
    m_seen = true;
    if (first)
        return NONE;

    unsigned changes = NONE;
    const bool wasLost = last.opened && last.lost;
    if (now.opened && now.lost && !wasLost)
        changes |= LOST;
    if (now.opened && !now.lost && wasLost)
        changes |= BACK;
    if (now.opened && now.counted && MoreLineErrors(last.counted ? last.counts : TLineErrorCounts(), now.counts))
        changes |= LINE_ERRORS;
    return changes;
}
