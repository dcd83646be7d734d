#pragma once

namespace cardble::test {

// From now on a crash of this process (also while it exits) first prints the stack of the thread
// that crashed to stderr, so that a rare one in a CI log can be traced. Nothing where the C
// library cannot walk a stack, and nothing in sanitizer builds, whose own report says more.
void PrintStackOnCrash();

}  // namespace cardble::test
