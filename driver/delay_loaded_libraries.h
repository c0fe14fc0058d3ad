// The release of the DLLs that the image's delay-load helper loaded; the image support defines it
// beside the helper (image/delay_load.cpp).
#pragma once

// Frees every delay-loaded DLL that a call has loaded and forgets its handle, so that a later
// call of one of its functions loads it again from the system directory. Does nothing for a DLL
// not loaded.
void ReleaseDelayLoadedLibraries();
