// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's port name texts show, as their tooltip, the device that
// their port row opens, as the settings dialog's port lists do.
// GUI thread only.
#pragma once

#include <initializer_list>
#include <utility>

#include <wx/string.h>

class wxWindow;

// Sets each text's tooltip to its device path, or removes it when the path is
// empty; touches only tooltips that change, since the main window refreshes
// its texts many times a second.
void ShowPortDeviceToolTips(std::initializer_list<std::pair<wxWindow*, wxString>> portTexts);
