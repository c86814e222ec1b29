// The About box the program shows: the base form with its own settings.
#pragma once

#include "About.h"

class TAboutBox1 : public TAboutBox {
public:
    explicit TAboutBox1(TBuild build = Now);
    void CreateComponents() override;
};

extern TAboutBox1* AboutBox1;
