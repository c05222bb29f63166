// The dispatch stand-in in one include: queues and the operations on them,
// the main run loop, groups, semaphores and once. Each header says which
// threads may call it.
#pragma once

#include "platform/dispatch/group.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/once.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/semaphore.h"
