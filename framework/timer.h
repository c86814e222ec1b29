// A timer whose handler runs inside the event guard.
#pragma once

#include <functional>

class QObject;
class QTimer;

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
    QTimer* FTimer;
    int FInterval = 1000;
};
