// The release of the DLLs that the image's delay-load helper loaded. It belongs to the image
// support, which defines it beside the helper that holds their handles (image/delay_load.cpp);
// it is declared here, below the image support, for the driver, which has it done.
#pragma once

// Frees every delay-loaded DLL that a call has loaded and forgets its handle, so that a later
// call of one of its functions loads it again from the system directory. Does nothing for a DLL
// not loaded.
void ReleaseDelayLoadedLibraries();
