// The application's badge as the script layer reads and changes it.
//
// The application's icon badge number uses -1 for "no badge shown". From
// iOS 16.0 the changes go through the centre's setBadgeCount (which refuses a
// negative count with its own error); before that they write the icon badge
// number directly, where 0 is written as -1 so that no badge shows:
//
//   set n        centre: n                   application: n, or -1 for 0
//   increment n  centre: b + n               application: b + n
//                (b: the icon badge number with -1 read as 0)
//   decrement n  centre: c - n               application: c - n when 1 or
//                (c: the icon badge number as read)          more, else -1
//
// Increment and decrement start from the number the application object holds
// when they are called: two changes made before the centre has written the
// first may both start from the same number. Their sums saturate at the ends
// of the signed 64-bit range rather than wrap.
//
// Either way a number that cannot be stored is refused with the error of the
// file that refused it (the centre's, or below iOS 16 the device's own), and
// the badge stays as it was; set and increment also log it.
//
// Inside an app extension (ChimelyCoreUtil::isAppExtension()) the badge is not
// the process's: the changes do nothing and complete with no error, and the
// read answers 0. An application without an application object reads its
// icon badge number as 0; from iOS 16.0 its changes still reach the centre,
// before that they have nowhere to go and complete with no error.
//
// Threads: call on any thread (the module calls on the main queue). The
// application-path reads and writes run on the calling thread, and those
// operations, like the read and everything inside an app extension, complete
// before returning. Centre-path completions run on the centre's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/error.h"

namespace ChimelyCore {

using BadgeCompletion = std::function<void(platform::ErrorPtr)>;
// The error (always null) and the count.
using BadgeCountCompletion = std::function<void(platform::ErrorPtr, std::int64_t)>;

void setBadgeCount(std::int64_t count, BadgeCompletion block);
void getBadgeCount(BadgeCountCompletion block);
void incrementBadgeCount(std::int64_t amount, BadgeCompletion block);
void decrementBadgeCount(std::int64_t amount, BadgeCompletion block);

}  // namespace ChimelyCore
