#include "platform/desktop/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace platform {
namespace {

// Qt's dialog in the mode for existing files, taking selected folders too: Open takes whatever is
// selected, files and folders alike (a double click on a folder still enters it).
class FilesAndFoldersDialog : public QFileDialog {
 public:
  explicit FilesAndFoldersDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
  }

  void accept() override {
    chosen_.clear();
    for (const QString& path : selectedFiles()) {
      if (QFileInfo::exists(path)) chosen_.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    }
    if (chosen_.isEmpty()) return;
    done(QDialog::Accepted);
  }

  const QStringList& chosen() const { return chosen_; }

 private:
  QStringList chosen_;
};

class QtFileChooser : public FileChooser {
 public:
  ~QtFileChooser() override { delete dialog_.data(); }

  void open(QWidget* parent, Done done) override {
    if (dialog_) dialog_->reject();
    auto* dialog = new FilesAndFoldersDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      if (done)
        done(result == QDialog::Accepted, result == QDialog::Accepted ? dialog->chosen() : QStringList());
    });
    dialog->open();
  }

 private:
  QPointer<QFileDialog> dialog_;
};

}  // namespace

std::unique_ptr<FileChooser> makeDesktopFileChooser() { return std::make_unique<QtFileChooser>(); }

}  // namespace platform
