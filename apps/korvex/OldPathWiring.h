#pragma once
#include <memory>

class TMain;
class IWriteThrough;

namespace kvx::oldpath {
class OldPathLink;
}

namespace korvex {

// The meter thread of the main window: its run-mode steps, the scan's
// posted writes, and the hand-over into the variables and the drawn
// elements of the scheme windows; and the meter and OPC connection dialog
// of the "Настройки" menu. The write-through of old-path variables
// passes every other write on to `next`.
struct OldPathParts {
    kvx::oldpath::OldPathLink* link = nullptr; // owned by the main window
    std::shared_ptr<IWriteThrough> writes;
};
OldPathParts installOldPathLink(TMain* main, IWriteThrough* next);

} // namespace korvex
