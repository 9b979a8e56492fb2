#pragma once

#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace platform {

// Asks the user for files and folders to send: several of each, chosen together. The dialog opens
// without a nested event loop; the answer arrives later on the main thread. Main thread only.
class FileChooser {
 public:
  // The chosen paths (absolute), or nothing with `accepted` false when the user cancelled.
  using Done = std::function<void(bool accepted, const QStringList& paths)>;

  virtual ~FileChooser() = default;
  // Opens the dialog over `parent`; a dialog still open is closed first (cancelled).
  virtual void open(QWidget* parent, Done done) = 0;
};

// Qt's own dialog: the desktops' choosers pick either files or folders, never both at once.
std::unique_ptr<FileChooser> makeDesktopFileChooser();

}  // namespace platform
