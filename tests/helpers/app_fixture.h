// One TApplication for a GUI test process (offscreen platform), with every
// message box recorded and answered instead of shown.
#pragma once

#include "application.h"
#include "forms.h"

#include <string>
#include <vector>

namespace testapp {

struct RecordedBox {
    std::string Text;
    std::string Caption;
    int Flags = 0;
};

// Creates the application on first use (QT_QPA_PLATFORM defaults to
// offscreen) and installs the recording message-box hook.
TApplication& EnsureApplication();
// The boxes shown since the last ClearBoxes.
std::vector<RecordedBox>& Boxes();
void ClearBoxes();

}  // namespace testapp
