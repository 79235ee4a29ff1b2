// The program's icon "aaaa" in its two sizes, 32x32 and 16x16.
#pragma once

#include <wx/iconbndl.h>

wxIconBundle GetAppIcons();
