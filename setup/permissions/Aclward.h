#pragma once
// The exports of libAclward.so, for an installer running with the rights to change
// access lists. Each opens something to the one group named by the machine setting
// "PermitGroup" (REG_SZ) under "Software\Quenvar Corporation\Aclward" (default "audio"):
// one POSIX access list entry with full access is added for that group, the rest of the
// list (owner, root and every other entry) is kept, and folders also get the entry in
// their default list so that what is created inside inherits it. A folder holding
// loadable code (an executable or shared object directly inside), a file that is one,
// and a relative path are refused.
//
// Once the machine settings are open to the group, the suite no longer takes the paths
// of programs it starts (label program, help pages) from them: a program path counts
// only from machine settings that no group or other user may write, and only for a
// program file and folder in the same state. Opening the settings thus turns such
// paths off rather than letting the group choose what other users' sessions run.
//
// Results:
//   -1  the argument is null
//   -3  an access list cannot be made
//   -6  the group's entry cannot be added
//   -7  the new access list is not valid
//   -10 the settings key cannot be created (Aclward_Permit)
//   -11 the group cannot be found
//   -12 the target is refused (relative path, the root folder, loadable code)

#include <cstdint>

extern "C" {

// Creates the machine settings key (backslash-separated, below the hive root) and opens
// the machine settings store to the group. 0 on success, else a code above or the
// positive errno of the failed change.
int32_t Aclward_Permit(const char* subKey);

// Opens a folder (or file) to the group. 1 on success, 0 when the change fails (a path
// that does not exist among them), else a code above.
int32_t Aclward_FolderPermit(const char* path);
}
