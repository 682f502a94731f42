#pragma once

#include <functional>

namespace framework::gtk {

// Queues a job for the thread that runs the default main context (the main thread) and returns
// at once, from any thread. The job always waits for the loop, also when the caller is the main
// thread or the loop is idle: a job never runs inside its caller, nor on a worker that happened
// to find the context free.
void post_to_main(std::function<void()> job);

}  // namespace framework::gtk
