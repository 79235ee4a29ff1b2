// The main window's port name texts show, as their tooltip, the device that
// their reader's port row opens, as the settings dialog's port lists do.
// GUI thread only.
#pragma once

#include <initializer_list>
#include <utility>

class TCommInterface;
class wxWindow;

// Sets each text's tooltip to its reader's device path, or removes it when
// there is no reader; touches only tooltips that change, since the main
// window refreshes its texts many times a second.
void ShowPortDeviceToolTips(std::initializer_list<std::pair<wxWindow*, TCommInterface*>> portTexts);
