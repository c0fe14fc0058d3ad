// Emptying the process working set once the payload has been written.
#include "driver/working_set.h"

#include <windows.h>

void TrimWorkingSet() {
  // (SIZE_T)-1 for both sizes asks the system to page out everything it can; a failure only
  // means the pages stay resident.
  (void)SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1),
                                 static_cast<SIZE_T>(-1));
}
