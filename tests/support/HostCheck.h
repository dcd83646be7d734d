/* CHECK for the test hosts written in C: a condition that does not hold is reported with its place
 * and counted in `failures`, and the host goes on; its exit status says whether any failed. */
#ifndef CARDBLE_TESTS_SUPPORT_HOST_CHECK_H
#define CARDBLE_TESTS_SUPPORT_HOST_CHECK_H

#include <stdio.h>

static int failures = 0;
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

#endif
