// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's table model: cell texts and row colours made on demand.
#include "app/TLiveViewModel.h"

#include <algorithm>
#include <string>

#include "app/LiveViewWindow.h"
#include "format/ByteText.h"
#include "format/TRecordBuilder.h"

namespace {

constexpr wxChar ELLIPSIS = 0x2026;    // "…"
constexpr wxChar MIDDLE_DOT = 0x00B7;  // "·", for a byte that is not printable ASCII

}  // namespace

TLiveViewModel::TLiveViewModel(size_t maxRows, size_t maxBytes) : m_records(maxRows, maxBytes) {}

void TLiveViewModel::GetValueByRow(wxVariant& value, unsigned row, unsigned column) const
{
    // Counted here and not in CellText, so the texts the find asks CellText for directly are left
    // out. The counter is mutable because the table calls this const method.
    ++m_cellsMade;
    value = CellText(row, column);
}

bool TLiveViewModel::SetValueByRow(const wxVariant&, unsigned, unsigned)
{
    return false;  // the rows are what was logged; nobody edits them
}

bool TLiveViewModel::GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const
{
    // The table can know more rows than there are: OnClear empties the records before it tells the
    // table with Reset(0).
    if (row >= m_records.Count())
        return false;
    const wxColour background = RowColour(m_records.Row(row).kind);
    // False leaves the row to the table's own colours, which suit the theme; the fixed text
    // colours below are only for the light backgrounds.
    if (!background.IsOk())
        return false;
    attr.SetBackgroundColour(background);
    // Dark text on the light backgrounds, whatever the desktop's theme; a
    // late answer in bold dark red.
    if (IsLate(row))
    {
        attr.SetColour(wxColour(0xA0, 0x00, 0x00));
        attr.SetBold(true);
    }
    else
    {
        attr.SetColour(*wxBLACK);
    }
    return true;
}

// Checks the row for HexText and PrintableText, which read the record without a check of their
// own. An unknown row or column gives an empty cell.
wxString TLiveViewModel::CellText(unsigned row, unsigned column) const
{
    if (row >= m_records.Count())
        return wxString();
    switch (column)
    {
    case LIVE_COLUMN_PORT: return m_records.PortName(row);
    case LIVE_COLUMN_TIME: return RecordTime(m_records.Row(row).stamp).Format(wxT("%H:%M:%S.%l"));
    case LIVE_COLUMN_TURNAROUND:
    {
        // Milliseconds to a tenth; the stamps are finer than the log's.
        const std::chrono::microseconds turnaround = m_records.Row(row).turnaround;
        // A negative turnaround means there is none to show, while zero is a real value and shows
        // as "0.0 ms".
        if (turnaround.count() < 0)
            return wxString();
        // 12345 microseconds become 12.345 and show as "12.3 ms".
        return wxString::Format(wxT("%.1f ms"), static_cast<double>(turnaround.count()) / 1000.0);
    }
    case LIVE_COLUMN_HEX: return HexText(row);
    case LIVE_COLUMN_TEXT: return PrintableText(row);
    default: return wxString();
    }
}

bool TLiveViewModel::SetShownBytes(size_t hexBytes, size_t textBytes)
{
    // At least one byte, so that a very narrow column still shows the start of the record.
    hexBytes = std::max<size_t>(hexBytes, 1);
    textBytes = std::max<size_t>(textBytes, 1);
    // The view's timer calls this on every tick; false for unchanged widths spares the table a
    // redraw each time.
    if (hexBytes == m_hexBytes && textBytes == m_textBytes)
        return false;
    m_hexBytes = hexBytes;
    m_textBytes = textBytes;
    return true;
}

bool TLiveViewModel::SetLateAfter(std::chrono::milliseconds after)
{
    // A negative threshold becomes zero, which IsLate takes as switched off.
    after = std::max(after, std::chrono::milliseconds(0));
    if (after == m_lateAfter)
        return false;
    m_lateAfter = after;
    return true;
}

bool TLiveViewModel::IsLate(unsigned row) const
{
    if (m_lateAfter.count() == 0 || row >= m_records.Count())
        return false;
    // Strictly longer: with a threshold of 5 ms, a turnaround of exactly 5 ms is not late. A
    // negative turnaround is never late, as the threshold is above zero here.
    return m_records.Row(row).turnaround > m_lateAfter;
}

wxColour TLiveViewModel::RowColour(TLiveRowKind kind)
{
    switch (kind)
    {
    case TLiveRowKind::Port1: return wxColour(0xDC, 0xEA, 0xFF);  // light blue
    case TLiveRowKind::Port2: return wxColour(0xFF, 0xEC, 0xC8);  // light orange
    case TLiveRowKind::Port3: return wxColour(0xDA, 0xF2, 0xD6);  // light green
    case TLiveRowKind::Port4: return wxColour(0xFB, 0xDC, 0xE6);  // light pink
    case TLiveRowKind::Port5: return wxColour(0xD4, 0xF0, 0xF0);  // light cyan
    case TLiveRowKind::Port6: return wxColour(0xF8, 0xF4, 0xC4);  // light yellow
    case TLiveRowKind::Port7: return wxColour(0xEC, 0xE2, 0xD4);  // light sand
    case TLiveRowKind::Port8: return wxColour(0xE4, 0xE4, 0xE4);  // light grey
    case TLiveRowKind::Event: return wxColour(0xE9, 0xDC, 0xF5);  // light violet
    case TLiveRowKind::OtherPort: break;
    }
    return wxColour();  // the table's own background
}

wxString TLiveViewModel::HexText(unsigned row) const
{
    const TLiveRow& record = m_records.Row(row);
    // An event's bytes are its message in UTF-8, not data from a port, so its Hex cell stays
    // empty.
    if (record.kind == TLiveRowKind::Event)
        return wxString();
    const size_t shown = std::min<size_t>(record.length, m_hexBytes);
    std::wstring text;
    // Two digits and a space for each byte, plus one for the ellipsis: 32 shown bytes of a 40-byte
    // record make 97 characters.
    text.reserve(shown * 3 + 1);
    TLiveRecords::ByteIterator byte = m_records.BytesBegin(row);
    for (size_t i = 0; i < shown; ++i, ++byte)
    {
        text += static_cast<wchar_t>(ByteText::HEX.text[*byte][0]);
        text += static_cast<wchar_t>(ByteText::HEX.text[*byte][1]);
        text += L' ';
    }
    if (shown < record.length)
        text += ELLIPSIS;
    return wxString(text);
}

wxString TLiveViewModel::PrintableText(unsigned row) const
{
    const TLiveRow& record = m_records.Row(row);
    if (record.kind == TLiveRowKind::Event)
    {
        // The whole message, whatever m_textBytes says: a cut at a byte count could split a UTF-8
        // character. It is copied first because FromUTF8 needs the bytes in one piece.
        const std::string utf8(m_records.BytesBegin(row), m_records.BytesEnd(row));
        return wxString::FromUTF8(utf8.data(), utf8.size());
    }
    const size_t shown = std::min<size_t>(record.length, m_textBytes);
    std::wstring text;
    text.reserve(shown + 1);
    TLiveRecords::ByteIterator byte = m_records.BytesBegin(row);
    // One character for each byte, so 41 0D 42 shows as "A·B" and positions match those in the Hex
    // cell.
    for (size_t i = 0; i < shown; ++i, ++byte)
        text += (*byte >= 0x20 && *byte <= 0x7E) ? static_cast<wchar_t>(*byte) : MIDDLE_DOT;
    if (shown < record.length)
        text += ELLIPSIS;
    return wxString(text);
}
