// Test support: a resource-only fixture module, mapped for its resources only, as the
// executable's own resources are; nothing in it runs.
#pragma once

#include <windows.h>

#include <string>

class ResourceModule {
 public:
  explicit ResourceModule(const std::wstring& path);
  ~ResourceModule();
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  // Null when the module could not be loaded.
  HMODULE Get() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};
