// The lookup in the table of payload forms.
#include "base/payload_forms.h"

#include <windows.h>

const PayloadForm* FindPayloadForm(const wchar_t* type) {
  for (const PayloadForm& form : kPayloadForms) {
    if (lstrcmpW(form.type, type) == 0) return &form;
  }
  return nullptr;
}
