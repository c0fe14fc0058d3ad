// The payload forms: under which resource type the archive and the setup are carried, and what
// each type means for them. One row per type; the stages ask FindPayloadForm and act on the
// row's forms.
#pragma once

// How setup is told to read the archive (its archive switch).
enum class ArchiveForm {
  kPacked,        // --install-archive
  kUncompressed,  // --uncompressed-archive
};

// What the setup resource is and how it becomes the file that is run.
enum class SetupForm {
  kPatch,    // written under its resource name; the previous version's setup makes the new setup
  kCabinet,  // written under its resource name, expanded to kSetupFileName, then deleted
  kPlain,    // a setup executable, written as kSetupFileName whatever its resource name
};

struct PayloadForm {
  const wchar_t* type;  // the resource type, two letters
  ArchiveForm archive;  // what an archive found under the type is
  SetupForm setup;      // what a setup found under the type is
};

// In the order the types are searched.
inline constexpr PayloadForm kPayloadForms[] = {
    {L"B7", ArchiveForm::kPacked, SetupForm::kPatch},
    {L"BL", ArchiveForm::kUncompressed, SetupForm::kCabinet},
    {L"BN", ArchiveForm::kUncompressed, SetupForm::kPlain},
};

// The name setup is run under in the work directory: a plain setup is written as it, a cabinet's
// first file is expanded to it, and the previous version's setup writes the new setup to it.
inline constexpr wchar_t kSetupFileName[] = L"setup.exe";

// The row of type, compared exactly (case counts); null when type is none of the payload types.
[[nodiscard]] const PayloadForm* FindPayloadForm(const wchar_t* type);
