// The system's Task Scheduler 2.0 behind the TaskScheduler seam: each session initialises COM
// for its thread, connects to the local service as the current user and holds the root folder;
// every interface and the COM initialisation are released when the session goes.
#pragma once
#include "foundation/updatetask/TaskSchedulerInterface.h"

// The default TaskSchedulerFactory.
HRESULT OpenComTaskScheduler(std::unique_ptr<TaskScheduler>* session);
