// The program's icon (16 colours, 32 x 32 and 16 x 16) and the About box
// base form's 32 x 32 bitmap, drawn in code.
#pragma once

#include "graphics.h"

#include <QIcon>
#include <QImage>
#include <memory>
#include <string>

// The program's icon, for the main window and the dialogs.
QIcon ProgramIconSet();
// One image of the icon (32 or 16 pixels) as a 4-bit bitmap with its palette.
std::shared_ptr<TBitmap> ProgramIconBitmap(int size);
// The base About form's picture: a 32 x 32 bitmap of 16 colours.
std::shared_ptr<TBitmap> AboutBaseBitmap();
// The same drawing at any size, for the icon theme.
QImage ProgramIconImage(int size);
// The same drawing as an SVG document, for the theme's scalable size.
std::string ProgramIconSvg();
