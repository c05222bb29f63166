// The application object as the core reaches it: looked up by class name at
// run time, so the core links against no particular application class and an
// app extension, which has no application object, gets none.
//
// Threads: any. The first chimelyUIApplication() call does the lookup; calls
// made meanwhile wait for it, later ones only read what it kept.
// isAppExtension() asks the main bundle at every call.
#pragma once

#include <memory>

#include "platform/uikit/application.h"

namespace ChimelyCoreUtil {

// The shared application, or null inside an app extension or when the
// process has no "UIApplication" class answering "sharedApplication". Looked
// up once per process: the answer never changes, a null one included.
std::shared_ptr<platform::UIApplication> chimelyUIApplication();

// Whether this process is an app extension: its main bundle's path ends with
// ".appex" (exact and case-sensitive). The same test as the script runtime's.
bool isAppExtension();

}  // namespace ChimelyCoreUtil
