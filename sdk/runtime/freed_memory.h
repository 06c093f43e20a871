#pragma once
// Hands the memory the library's threads have freed back to the system.
//
// glibc's malloc gives threads arenas of their own (up to eight per
// processor) and keeps what is freed in an arena for its next user, handing
// back only the free space at an arena's top. A play's threads come and go
// with the play, and their megabytes (decoders, frame rings, pictures) stay
// with the arenas they landed in; the threads of later plays and library
// starts land in other arenas, until every arena holds a play's worth of
// freed memory: resident memory grew by megabytes with each start and end.
// Called once the library has ended and its threads are gone (not on a
// play's stop: walking every arena holds malloc's locks a while, and an
// application may end the process from a signal handler interrupting a
// stop).

namespace zr {

void ReturnFreedMemory();

}  // namespace zr
