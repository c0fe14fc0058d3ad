// Enumeration of one resource type's named resources, each handed to a ResourceVisitor.
#include "unpack/resource_visitor.h"

bool EnumerateResourceNames(ResourceVisitor& visitor, HMODULE module, const wchar_t* type) {
  return EnumResourceNamesW(module, type, ResourceNameCallback,
                            reinterpret_cast<LONG_PTR>(&visitor)) != FALSE;
}

BOOL CALLBACK ResourceNameCallback(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  ResourceVisitor* const visitor = reinterpret_cast<ResourceVisitor*>(context);
  if (visitor == nullptr || IS_INTRESOURCE(name)) return FALSE;
  const HRSRC resource = FindResourceW(module, name, type);
  if (resource == nullptr) return FALSE;
  const DWORD size_bytes = SizeofResource(module, resource);
  if (size_bytes == 0) return FALSE;
  // A resource handle needs no release: it stands for bytes inside the mapped image.
  const HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return FALSE;
  const void* const data = LockResource(loaded);
  if (data == nullptr) return FALSE;
  const ResourceBlob blob{static_cast<const uint8_t*>(data), size_bytes};
  return visitor->Visit(name, blob) ? TRUE : FALSE;
}
