#pragma once

// The file manager as the workspace opens it: a window that shows files or
// folders selected (NSWorkspace's activateFileViewerSelectingURLs). A
// workspace that can do this implements it beside `Workspace`. Paths are
// POSIX paths; nothing is reported back.

#include <QStringList>

namespace diruzu {

class FileViewer {
public:
    virtual ~FileViewer() = default;

    virtual void activateFileViewerSelecting(const QStringList& paths) = 0;
};

}  // namespace diruzu
