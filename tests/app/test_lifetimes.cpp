// Timers and menu items destroyed before or after their Qt owner: neither
// may leave a Qt object behind that calls into freed memory (the sanitizer
// pass reports such a call), nor free what the owner has freed already.
#include "app_fixture.h"
#include "menus.h"
#include "timer.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class Lifetimes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testapp::EnsureApplication(); }
};

// Serves the queue until a zero-interval timer started now has fired three
// times: every timer due by then has had its chance to fire too.
void ServeTimers()
{
    int ticks = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start();
    while (ticks < 3)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST_F(Lifetimes, TimerDestroyedWhileItsOwnerLivesNeverFires)
{
    QObject owner;
    int fired = 0;
    auto timer = std::make_unique<TTimer>(&owner);
    timer->OnTimer = [&] { ++fired; };
    timer->SetInterval(0);
    timer->SetEnabled(true);
    ServeTimers();
    ASSERT_GT(fired, 0) << "the timer never ran, so its end proves nothing";

    timer.reset();
    EXPECT_TRUE(owner.findChildren<QTimer*>().isEmpty()) << "the Qt timer outlived the TTimer";
    const int before = fired;
    ServeTimers();
    EXPECT_EQ(fired, before);
}

TEST_F(Lifetimes, TimerOutlivingItsOwnerIsStoppedAndEndsCleanly)
{
    auto owner = std::make_unique<QObject>();
    TTimer timer(owner.get());
    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    owner.reset();
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true);
    timer.SetInterval(5);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 5);
}

// Every action left in the bar's menus, triggered as a click would; the
// commands they queued have run on return.
int TriggerEverything(QMenuBar* bar)
{
    int n = 0;
    for (QMenu* menu : bar->findChildren<QMenu*>())
        for (QAction* action : menu->actions()) {
            action->trigger();
            ++n;
        }
    QCoreApplication::sendPostedEvents();
    return n;
}

TEST_F(Lifetimes, MenuItemsDestroyedWhileTheFormLivesTakeTheirActionsAlong)
{
    TForm form;
    int clicks = 0;
    auto menu = std::make_unique<TMainMenu>(form);
    TMenuItem* file = menu->Add("&File");
    TMenuItem* open = file->Add("&Open...", [&] { ++clicks; });
    file->Add("-");
    file->Add("E&xit", [&] { ++clicks; });
    QPointer<QAction> openAction = open->Action();
    QPointer<QMenu> fileMenu = file->Menu();
    QMenuBar* bar = menu->Bar();
    openAction->trigger();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(clicks, 1);

    // A command still queued when its item goes is dropped with it.
    openAction->trigger();
    menu.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(clicks, 1);

    EXPECT_TRUE(openAction.isNull()) << "the action outlived its item";
    EXPECT_TRUE(fileMenu.isNull()) << "the menu outlived its item";
    EXPECT_TRUE(bar->actions().isEmpty());
    EXPECT_EQ(TriggerEverything(bar), 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Lifetimes, MenuItemsOutlivingTheirFormEndCleanly)
{
    auto form = std::make_unique<TForm>();
    auto menu = std::make_unique<TMainMenu>(*form);
    TMenuItem* file = menu->Add("&File");
    TMenuItem* exit = file->Add("E&xit", [] {});
    form.reset();
    EXPECT_EQ(file->Menu(), nullptr);
    EXPECT_EQ(exit->Action(), nullptr);
    menu.reset();
}

}  // namespace
