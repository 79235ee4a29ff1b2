// TamriskFrame's commands, capture options and poll timer.
// (Placeholder bodies; the commands come next.)
#include "app/TamriskFrame.h"

void TamriskFrame::OpenPorts() {}
void TamriskFrame::ClosePorts() {}
void TamriskFrame::CloseLogFile() {}
void TamriskFrame::ParseBreakPattern() {}
void TamriskFrame::AddSavedBytes(uint32_t count) { m_savedBytes += count; }

void TamriskFrame::OnCreateLogFile(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnCloseLogFile(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnOpenPortsMenu(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnClosePortsMenu(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnSettings(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnAbout(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnBreakCheck(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnBreakText(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnFormatSelect(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnOpenButton(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnCloseButton(wxCommandEvent& event) { event.Skip(); }
void TamriskFrame::OnPollTimer(wxTimerEvent& event) { event.Skip(); }
