/*
 * One lazily built application and one list of boxes live as function statics, linked by the hook
 * that appends to the list.
 */
#include "app_fixture.h"

#include <cstdlib>

namespace testapp {

std::vector<RecordedBox>& Boxes()
{
    static std::vector<RecordedBox> boxes;
    return boxes;
}

void ClearBoxes() { Boxes().clear(); }

TApplication& EnsureApplication()
{
    static TApplication* app = [] {
        // The final 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static char name[] = "vantrel-test";
        static char* argv[] = {name, nullptr};
        auto* a = new TApplication(1, argv);
        a->MessageBoxHook = [](const std::string& text, const std::string& caption, int flags) {
            Boxes().push_back({text, caption, flags});
            // Every box gets this answer, whatever its flags ask.
            return IDOK;
        };
        return a;
    }();
    return *app;
}

}  // namespace testapp
