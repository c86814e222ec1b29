// The picture layer's exceptions.
#pragma once

#include "sysutils.h"

// Thrown for an unregistered picture file extension and for negative picture sizes.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};
