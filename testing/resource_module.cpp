// Test support: resource-only fixture modules.
#include "testing/resource_module.h"

// Keeps a module mapped for its resources until destruction; a failed load leaves null, which the
// destructor skips.
ResourceModule::ResourceModule(const std::wstring& path)
    : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}

ResourceModule::~ResourceModule() {
  if (module_ != nullptr) FreeLibrary(module_);
}
