// SPDX-License-Identifier: GPL-3.0-or-later
// Build tool: writes the program's icon, drawn in app/tamrisk-icon32.xpm (32 px) and
// app/tamrisk-icon16.xpm (16 px), as the PNG files of the desktop's icon theme. Each
// size is the largest drawing that divides it, enlarged by a whole factor, so
// that its pixels stay as sharp as drawn. Needs the toolkit's image classes,
// no display.
//
// Usage: tamrisk_icon_export FOLDER SIZE...   writes FOLDER/tamrisk-SIZE.png
#include <cstdio>
#include <cstdlib>

#include <wx/image.h>
#include <wx/init.h>

#include "app/tamrisk-icon16.xpm"
#include "app/tamrisk-icon32.xpm"

namespace {

// Every pixel of `drawing` as a square of factor x factor pixels. Not
// wxImage::Scale: its nearest-neighbour step is rounded down, which for a
// factor of 3 shifts some columns by one pixel.
wxImage Enlarge(const wxImage& drawing, int factor)
{
    wxImage image(drawing.GetWidth() * factor, drawing.GetHeight() * factor, false);
    image.SetAlpha();
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        for (int x = 0; x < image.GetWidth(); ++x)
        {
            const int sx = x / factor, sy = y / factor;
            image.SetRGB(x, y, drawing.GetRed(sx, sy), drawing.GetGreen(sx, sy), drawing.GetBlue(sx, sy));
            image.SetAlpha(x, y, drawing.GetAlpha(sx, sy));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    wxImage::AddHandler(new wxPNGHandler);

    // Largest first. The transparent colour of an XPM becomes an alpha channel.
    wxImage drawings[] = {wxImage(tamrisk_icon32_xpm), wxImage(tamrisk_icon16_xpm)};
    for (wxImage& drawing : drawings)
        drawing.InitAlpha();

    for (int i = 2; i < argc; ++i)
    {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        const wxImage* source = nullptr;
        for (const wxImage& drawing : drawings)
        {
            if (*end == '\0' && size > 0 && size % drawing.GetWidth() == 0)
            {
                source = &drawing;
                break;
            }
        }
        if (source == nullptr)
        {
            std::fprintf(stderr, "%s: no drawing divides the size %s\n", argv[0], argv[i]);
            return 2;
        }
        const wxImage image = Enlarge(*source, static_cast<int>(size / source->GetWidth()));
        const wxString path = wxString::Format("%s/tamrisk-%ld.png", argv[1], size);
        if (!image.SaveFile(path, wxBITMAP_TYPE_PNG))
            return 1;  // the toolkit has said why on standard error
    }
    return 0;
}
