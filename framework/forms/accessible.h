// What a screen reader is told of the forms and controls: the role of each
// window and control, names without the layout's padding, and which caption
// label names which value.
#pragma once

// Once for the process, before the first form: every form and control is
// read through these from then on.
void InstallAccessibleInterfaces();

// The name a reader is given for a picture area without a picture.
inline constexpr const char* kNoPictureName = "No picture";
