/*
 * Supplies the shared behaviour of graphics: loading from a file goes through the derived class's
 * stream reader, and change and progress reports go to optional handlers.
 */
#include "graphic.h"

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) { graphic.Draw(*this, rect); }

// ---- TGraphic ----

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName);
    LoadFromStream(stream);
}

bool TGraphic::GetEmpty() { throw EAbstractError("Abstract Error"); }
void TGraphic::DoSetWidth(int) { throw EAbstractError("Abstract Error"); }
void TGraphic::DoSetHeight(int) { throw EAbstractError("Abstract Error"); }

void TGraphic::SetModified(bool value)
{
    // Setting true goes through the virtual Changed, so OnChange runs even when the flag is
    // already set; clearing it notifies no one.
    if (value)
        Changed(this);
    else
        FModified = false;
}

void TGraphic::Changed(TObject*)
{
    FModified = true;
    if (OnChange)
        OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg)
{
    if (OnProgress)
        OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}
