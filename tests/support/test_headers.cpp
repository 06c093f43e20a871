// The program that holds the test programs' precompiled gtest headers; it
// has no tests of its own and is never run.
