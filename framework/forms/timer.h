// A timer whose handler runs inside the event guard.
#pragma once

#include <QPointer>
#include <QTimer>

#include <functional>

// The Qt timer is the owner's child: an owner destroyed first takes it along,
// and a TTimer destroyed first takes it along itself, so that it never fires
// into a dead object.
class TTimer {
public:
    explicit TTimer(QObject* owner);
    ~TTimer();
    // The Qt timer calls back into this object, never into a copy.
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    void SetEnabled(bool value);
    bool Enabled() const;
    void SetInterval(int ms);
    int Interval() const { return FInterval; }
    std::function<void()> OnTimer;

private:
    QPointer<QTimer> FTimer;  // null once the owner has destroyed it
    int FInterval = 1000;
};
