// The C++ declarations of the component's own interfaces (_Pool, _PooledObject),
// as widl writes them from the IDL, over the SDK they need.
#pragma once

#include "platform/com/win_sdk.h"
// After the SDK, whose warning options it needs.
#include "kp/KpPoolManager_h.h"
