#pragma once

#include <string>
#include <vector>

// A program that stays loaded and forks one child per run, so that the cost
// of its start (exec, dynamic loading) is paid once and not once a run.
// Plain system calls only: the server must fork while it has one thread, so
// nothing here may start one.
//
// The caller speaks to the server over the server's standard streams, one
// request or reply at a time:
//
//   server -> caller  "ready\n"             once, when it serves
//   caller -> server  "run N\n" ARG0 NUL ... ARG(N-1) NUL
//                                           a run with N arguments; runs are
//                                           numbered 0, 1, ... in the order
//                                           they come
//   server -> caller  "started K PID\n"     run K was forked as PID
//   server -> caller  "failed K ERRNO\n"    run K could not be forked
//   caller -> server  "kill K\n"            signal 9 to run K if it still runs
//                                           (the server has not collected its
//                                           end yet, so the number is its own)
//   server -> caller  "ended K exit S\n"    run K ended with status S (said
//                                           by the run through endRun(), or
//                                           seen when it was collected)
//   server -> caller  "ended K signal S\n"  run K was ended by signal S
//
// The child of the next run is forked ahead, as soon as the server serves
// and again each time a run was handed to it: it sets itself up as a run
// and waits, with one thread, for its number and arguments on a pipe of its
// own, so that a run begins with one write. It ends at once, without
// running anything, when its run does not come whole (the server's input
// ended, or the server was ended).
//
// Once its input ends the server takes no more runs; it ends (status 0) when
// the runs it forked have ended, as a run started directly would go on to
// its end when its caller went away. A run ends with the server if the
// server itself is killed.
namespace KVForkServer {

// Says "ready" and serves. Returns true in the child of each run, its
// arguments in `arguments`: its standard streams are then the null device,
// the server's streams closed, the signal mask and handling as when the
// server began; the caller goes on as a run started directly would.
// Returns false in the server when it is done, with its exit status in
// `status` (1, without a word, in a process that has other threads).
// `onReady`, when given, is called in the server once it said "ready".
bool serve(std::vector<std::string> *arguments, int *status, void (*onReady)() = nullptr);

// In the child of a run whose work is done: says its exit status to the
// server, which tells the caller that the run ended at once rather than once
// the process has been torn down, and ends the process (_exit, after
// flushing the C streams and closing every descriptor but the standard
// streams, so that nothing the run held outlasts its word). Does nothing
// outside such a child; the caller then ends as usual.
void endRun(int status);

} // namespace KVForkServer
