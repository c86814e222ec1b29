// The program's icon (16 colours, 32 x 32 and 16 x 16) and the About box
// base form's 32 x 32 bitmap, drawn in code.
#pragma once

#include "graphics.h"

#include <QIcon>
#include <memory>

// The program's icon, for the main window and the dialogs.
QIcon ProgramIconSet();
// One image of the icon (32 or 16 pixels) as a 4-bit bitmap with its palette.
std::shared_ptr<TBitmap> ProgramIconBitmap(int size);
// The base About form's picture: a 32 x 32 bitmap of 16 colours.
std::shared_ptr<TBitmap> AboutBaseBitmap();
