// A fault that nothing handles, while a call into a driver is under way, ends the run with one
// plain line on stderr that names the driver's function and the fault, and the status its
// caller chose: never Wine's crash dump on stdout, nor a status that reads as success. A
// fault of the calling thread is the driver's; one of another thread is said to be another
// thread's, during that call. Outside the driver's calls the process's own handling stands.
#pragma once

// Once, before the driver is loaded. who names the program and the driver ("ljtdac: the
// driver's"), and must outlive the process (a string literal). The calling thread keeps stack
// for the line should the driver overflow its stack.
void WatchDriverFaults(const char *who, unsigned status);

// Marks a call of the driver's function (a string literal) as under way, for its lifetime.
class DriverCall {
 public:
  explicit DriverCall(const char *function);
  ~DriverCall();
  DriverCall(const DriverCall &) = delete;
  DriverCall &operator=(const DriverCall &) = delete;

 private:
  void *outer_;  // the calling thread's call that this one is inside, if any
};
