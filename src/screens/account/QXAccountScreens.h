#pragma once

struct QXScreenRegistry;

// Makes this library's screens known to the shell: sets the factories of the account centre,
// "my shares", the recycle bin, the join-team sheet and the new-version prompt in `registry`.
// The program's main and the test fixture call it once at start-up. (The folder outline and
// the share sheet are opened by the note screens directly: QXFolderPopover,
// QXShareModifyWindowController.)
void QXRegisterAccountScreens(QXScreenRegistry& registry);
