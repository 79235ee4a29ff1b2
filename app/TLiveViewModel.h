// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's table model: a virtual list over the view's rows whose cell
// texts are made when the table asks for them (only for the rows it draws),
// and whose rows take their port's colour or the events' colour. Keeps no
// text or window per row.
//
// It owns the view's rows (TLiveRecords), so that they live as long as the
// table that draws them. Its rows are the first GetCount() of them; the live
// view keeps that count in step through the row notifications of
// wxDataViewVirtualListModel. GUI thread only.
#pragma once

#include <chrono>
#include <cstddef>

#include <wx/colour.h>
#include <wx/dataview.h>

#include "app/TLiveRecords.h"

class TLiveViewModel : public wxDataViewVirtualListModel
{
public:
    // How many bytes the Hex and Text cells show at first, before "…".
    static constexpr size_t DEFAULT_SHOWN_BYTES = 32;

    TLiveViewModel(size_t maxRows = TLiveRecords::DEFAULT_MAX_ROWS, size_t maxBytes = TLiveRecords::DEFAULT_MAX_BYTES);

    TLiveRecords& Records() { return m_records; }
    const TLiveRecords& Records() const { return m_records; }

    void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override;
    bool SetValueByRow(const wxVariant& value, unsigned row, unsigned column) override;
    bool GetAttrByRow(unsigned row, unsigned column, wxDataViewItemAttr& attr) const override;

    // The text of one cell, as the table shows it.
    wxString CellText(unsigned row, unsigned column) const;

    // How many bytes the Hex and the Text cells show; the rest is "…". True
    // when either changed, so that the table must draw its cells again.
    bool SetShownBytes(size_t hexBytes, size_t textBytes);

    // Records whose turnaround is longer than `after` are shown late (bold,
    // dark red); zero marks none. True when it changed, so that the table
    // must draw its cells again.
    bool SetLateAfter(std::chrono::milliseconds after);
    // Whether the row is a record answered later than the threshold.
    bool IsLate(unsigned row) const;

    // The background of a row of this kind: a colour for each of the
    // capture's ports and one for events; none for a port the capture no
    // longer has.
    static wxColour RowColour(TLiveRowKind kind);

    // How many cell texts the table has asked for so far: it asks only for
    // the rows it draws.
    size_t CellsMade() const { return m_cellsMade; }

private:
    wxString HexText(unsigned row) const;
    wxString PrintableText(unsigned row) const;

    TLiveRecords m_records;
    size_t m_hexBytes = DEFAULT_SHOWN_BYTES;
    size_t m_textBytes = DEFAULT_SHOWN_BYTES;
    std::chrono::milliseconds m_lateAfter{0};
    mutable size_t m_cellsMade = 0;
};
