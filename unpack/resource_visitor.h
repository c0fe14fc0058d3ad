// ResourceVisitor, and the enumeration that hands it one resource type's named resources.
#pragma once

#include <windows.h>

#include "unpack/resource_blob.h"

// Receives the named resources of one type, one at a time, in the order of the enumeration.
// Never destroyed through this interface, so its destructor is protected and not virtual.
class ResourceVisitor {
 public:
  // Receives one resource: its name as the enumeration reports it and its locked bytes.
  // True lets the enumeration go on with the next name; false stops it.
  [[nodiscard]] virtual bool Visit(const wchar_t* name, ResourceBlob blob) = 0;

 protected:
  ~ResourceVisitor() = default;
};

// Hands every named resource of the given type in module to the visitor, in the order
// EnumResourceNamesW reports them, until the visitor, or a resource that cannot be read, stops
// it. The result is EnumResourceNamesW's: false also for a type the module does not hold and
// after an early stop; no caller needs it.
bool EnumerateResourceNames(ResourceVisitor& visitor, HMODULE module, const wchar_t* type);

// EnumResourceNamesW's callback; context is the ResourceVisitor. FALSE, without a visit, for a
// null context, an integer identifier, or a resource that cannot be found, is empty, or cannot
// be loaded or locked; otherwise the visitor's answer.
BOOL CALLBACK ResourceNameCallback(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context);
