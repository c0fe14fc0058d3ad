// Emptying the process working set once the payload has been written.
#pragma once

// Removes as many pages as possible from the working set; the result is ignored.
void TrimWorkingSet();
