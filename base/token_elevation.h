// Whether this process runs with the full token of a user whom UAC gives two tokens: the token
// of an administrator who elevated, whose environment and HKEY_CURRENT_USER the same user's
// unelevated programs may have written.
#pragma once

// True for TokenElevationTypeFull; false for a limited token and for a token without a linked
// one (LocalSystem, an account that UAC does not split). A token that cannot be queried counts
// as elevated, so that nothing is trusted on a guess.
[[nodiscard]] bool IsElevatedThroughUac();
