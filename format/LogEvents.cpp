// SPDX-License-Identifier: GPL-3.0-or-later
// The event lines' texts, written and read back.
#include "format/LogEvents.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <sstream>

// Turns log events into their fixed texts and reads such texts back, so both directions must
// change together. ModemLineEvent holds the pairing of a status input and its state with an event
// kind, and ModemLineOf searches it backwards. LogEventText writes the texts; ParseLogEventText
// recognises the fixed ones by writing them again and takes the numbers out of the others. Both
// get the line errors' words from LineErrorKinds.
TEventKind ModemLineEvent(uint8_t line, bool on)
{
    switch (line)
    {
    case MODEM_CTS: return on ? TEventKind::CtsOn : TEventKind::CtsOff;
    case MODEM_DSR: return on ? TEventKind::DsrOn : TEventKind::DsrOff;
    case MODEM_DCD: return on ? TEventKind::DcdOn : TEventKind::DcdOff;
    case MODEM_RI: return on ? TEventKind::RiOn : TEventKind::RiOff;
    default: return TEventKind::None;
    }
}

// Tries each line and state through ModemLineEvent, so the pairing is written down once. On false,
// *line and *on keep their values. A bit added to MODEM_LINES needs a case there too, or None
// would match it.
bool ModemLineOf(TEventKind kind, uint8_t* line, bool* on)
{
    for (const uint8_t l : MODEM_LINES)
        for (const bool state : {true, false})
            if (ModemLineEvent(l, state) == kind)
            {
                *line = l;
                *on = state;
                return true;
            }
    return false;
}

bool EndsModemLines(TEventKind kind)
{
    return kind == TEventKind::Started || kind == TEventKind::Stopped || kind == TEventKind::Lost ||
           kind == TEventKind::Back;
}

std::string LogEventText(TEventKind kind, const TLineErrorCounts& counts, uint64_t folded)
{
    switch (kind)
    {
    case TEventKind::Started: return "capture started";
    case TEventKind::Stopped: return "capture stopped";
    case TEventKind::Lost: return "lost";
    case TEventKind::Back: return "back";
    case TEventKind::Waiting: return "waiting from before the capture";
    case TEventKind::LineErrors: break;
    case TEventKind::CtsOn: return "CTS on";
    case TEventKind::CtsOff: return "CTS off";
    case TEventKind::DsrOn: return "DSR on";
    case TEventKind::DsrOff: return "DSR off";
    case TEventKind::DcdOn: return "DCD on";
    case TEventKind::DcdOff: return "DCD off";
    case TEventKind::RiOn: return "RI on";
    case TEventKind::RiOff: return "RI off";
    case TEventKind::LinesFolded: return "handshake lines: " + std::to_string(folded) + " changes folded";
    case TEventKind::None: return std::string();
    }
    std::string text = "line errors:";
    // Counts that are all zero leave just "line errors:", which still reads back as LineErrors.
    for (const TLineErrorKind& kind : LineErrorKinds(counts))
        if (kind.count != 0)
            text += " " + std::to_string(kind.count) + " " + kind.word;
    return text;
}

// ParseLogEventText pairs its FIELDS with these entries by position, so reorder both or neither.
std::array<TLineErrorKind, 5> LineErrorKinds(const TLineErrorCounts& counts)
{
    return {{{counts.overrun, "overrun"},
             {counts.bufferOverrun, "buffer overrun"},
             {counts.framing, "framing"},
             {counts.parity, "parity"},
             {counts.breaks, "break"}}};
}

namespace {

// LogEventText spells these out itself: a change of wording there needs the same change here, or
// its lines read back as None.
const std::string LINE_ERRORS = "line errors:";
const std::string FOLDED_HEAD = "handshake lines: ";
const std::string FOLDED_TAIL = " changes folded";

// A run of decimal digits as a number; false for anything else.
bool ReadCount(const std::string& word, uint64_t& count)
{
    // Any 19 digits fit in 64 bits, so std::stoull cannot throw for range. The digit check refuses
    // the signs and blanks it would accept.
    if (word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    count = std::stoull(word);
    return true;
}

}  // namespace

TLogEvent ParseLogEventText(const std::string& text)
{
    TLogEvent event;
    // The kinds whose text holds no number; a new one must be listed here to be read back.
    constexpr TEventKind PLAIN[] = {TEventKind::Started, TEventKind::Stopped, TEventKind::Lost,   TEventKind::Back,
                                    TEventKind::Waiting, TEventKind::CtsOn,   TEventKind::CtsOff, TEventKind::DsrOn,
                                    TEventKind::DsrOff,  TEventKind::DcdOn,   TEventKind::DcdOff, TEventKind::RiOn,
                                    TEventKind::RiOff};
    for (const TEventKind kind : PLAIN)
    {
        if (text == LogEventText(kind, {}))
        {
            event.kind = kind;
            return event;
        }
    }
    // The length is tested before the tail, so that the tail's start cannot wrap below zero and
    // head and tail cannot overlap. "handshake lines: 812 changes folded" has 17 + 3 + 15
    // characters, which leaves "812".
    if (text.compare(0, FOLDED_HEAD.size(), FOLDED_HEAD) == 0 &&
        text.size() > FOLDED_HEAD.size() + FOLDED_TAIL.size() &&
        text.compare(text.size() - FOLDED_TAIL.size(), FOLDED_TAIL.size(), FOLDED_TAIL) == 0)
    {
        const std::string number =
            text.substr(FOLDED_HEAD.size(), text.size() - FOLDED_HEAD.size() - FOLDED_TAIL.size());
        if (ReadCount(number, event.folded))
            event.kind = TEventKind::LinesFolded;
        return event;
    }
    if (text.compare(0, LINE_ERRORS.size(), LINE_ERRORS) != 0)
        return event;
    // "line errors: 3 overrun 1 buffer overrun 2 framing": a count, then the
    // kind's one or two words up to the next count.
    event.kind = TEventKind::LineErrors;
    std::istringstream words(text.substr(LINE_ERRORS.size()));
    std::string word;
    uint64_t count = 0;
    std::string kind;
    // The counts in the order of LineErrorKinds, which names them.
    constexpr uint32_t TLineErrorCounts::*FIELDS[] = {&TLineErrorCounts::overrun, &TLineErrorCounts::bufferOverrun,
                                                      &TLineErrorCounts::framing, &TLineErrorCounts::parity,
                                                      &TLineErrorCounts::breaks};
    const auto names = LineErrorKinds(TLineErrorCounts());
    static_assert(std::size(FIELDS) == std::tuple_size<decltype(names)>::value, "a field for every kind");
    const auto keep = [&] {
        const uint32_t value = static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        for (size_t i = 0; i < names.size(); ++i)
            if (kind == names[i].word)
                event.counts.*FIELDS[i] = value;
        kind.clear();
    };
    // A number closes the kind before it. In "3 overrun 1 buffer overrun", "3" stores nothing
    // since no words came before it, "1" stores overrun = 3, and "buffer" and "overrun" join into
    // one kind.
    while (words >> word)
    {
        uint64_t number = 0;
        if (ReadCount(word, number))
        {
            keep();
            count = number;
        }
        else
        {
            kind += (kind.empty() ? "" : " ") + word;
        }
    }
    // No number follows the last kind, so it is stored here.
    keep();
    return event;
}
