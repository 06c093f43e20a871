#pragma once
// What an exit leaves alone, for every process-wide object of the library.
//
// A process may end while threads of the library still run: it returns from
// main or calls exit (from a signal handler, say) without stopping the
// library, or it is a child of fork, which has the parent's memory but none
// of its threads. The objects those threads read or wait on must then stay
// as they are; once no thread of the library may run, the objects that own
// memory are destroyed as ordinary static objects, so that an unloaded
// library gives its memory back.
//
// So there is one rule: from the start of each part of the library that runs
// threads (the library's start, the P2P service, event deliveries still owed
// after a stop) to the end of its stop, the part is counted, and while any is
// counted, and in every child of fork, an exit leaves the library's objects
// alone. The count is an atomic, read without a lock from exit handlers.

// A part whose threads may run from now until its matching stop.
void LibraryThreadsStarted();
void LibraryThreadsStopped();
// True while a counted part has not stopped, and always in a child of fork.
bool LibraryThreadsMayRun();
// True in a child of fork: the parent's threads are not there, what they
// held (locks, counts, waits) stays as it was, and the library is not usable.
bool InChildOfFork();
