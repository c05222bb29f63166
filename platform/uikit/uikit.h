// The UIKit stand-in in one include. Each header says which threads may call it.
#pragma once

#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/application_lifecycle.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/geometry.h"
#include "platform/uikit/responder.h"
#include "platform/uikit/runtime_class.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
