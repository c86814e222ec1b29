/*
 * Wraps a Qt timer created with the given owner; each timeout looks at OnTimer afresh, so a
 * handler may be set, replaced or cleared while the timer runs.
 */
#include "timer.h"

#include "application.h"

#include <QTimer>

TTimer::TTimer(QObject* owner) : FTimer(new QTimer(owner))
{
    FTimer->setInterval(FInterval);
    QObject::connect(FTimer, &QTimer::timeout, [this] {
        if (OnTimer)
            GuardedCall(OnTimer);
    });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value)
{
    if (value)
        FTimer->start(FInterval);
    else
        FTimer->stop();
}

bool TTimer::Enabled() const { return FTimer->isActive(); }

void TTimer::SetInterval(int ms)
{
    FInterval = ms;
    FTimer->setInterval(ms);
}
