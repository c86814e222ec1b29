/*
 * Repeats a handler through a QTimer that its owner may destroy first, leaving the pointer null.
 */
#include "timer.h"

#include "application.h"

TTimer::TTimer(QObject* owner) : FTimer(new QTimer(owner))
{
    FTimer->setInterval(FInterval);
    // The Qt timer is the connection's context: the handler goes with it.
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] {
        if (OnTimer)
            GuardedCall(OnTimer);
    });
}

TTimer::~TTimer() { delete FTimer; }

void TTimer::SetEnabled(bool value)
{
    if (!FTimer)
        return;
    // Enabling a timer that is already running starts its wait over.
    if (value)
        FTimer->start(FInterval);
    else
        FTimer->stop();
}

bool TTimer::Enabled() const { return FTimer && FTimer->isActive(); }

void TTimer::SetInterval(int ms)
{
    FInterval = ms;
    // A running timer begins a full new wait; a stopped one stays stopped.
    if (FTimer)
        FTimer->setInterval(ms);
}
