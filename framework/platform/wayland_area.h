// The room a Wayland compositor gives a maximized window: the output less
// its panels, which the toolkit does not report there.
#pragma once

#include "platform.h"

#include <optional>

// Asked on a connection of its own with a window that is never shown; empty
// when there is no compositor to ask, it names no size, or it does not answer
// within a moment.
std::optional<TSize> WaylandMaximizedSize();
