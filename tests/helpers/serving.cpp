/*
 * Installs two global hooks around a load and reports whether it threw EAbort.
 */
#include "serving.h"

#include "platform.h"
#include "sysutils.h"

namespace serving {

bool AbortedUnder(const std::function<void()>& load, std::function<void()> serve, std::function<bool()> ending)
{
    SetProcessMessagesHook(std::move(serve));
    SetProgramEndingProvider(std::move(ending));
    // Clears the hooks on any exit without restoring earlier ones, so calls cannot nest.
    struct Unhook {
        ~Unhook()
        {
            SetProcessMessagesHook(nullptr);
            SetProgramEndingProvider(nullptr);
        }
    } unhook;
    try {
        load();
    } catch (const EAbort&) {
        return true;
    }
    return false;
}

}  // namespace serving
